// Result files: values as text, each followed by one space and no newline,
// written under a temporary name beside the target and renamed when complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "atomic_file.h"

namespace tess {

// Appends v as C's "%g" writes it: 6 significant digits, fixed form for a
// decimal exponent in [-4, 6), else scientific (e, sign, two or more digits),
// no trailing zeros or point; "0", "-0", "inf", "-inf", "nan", "-nan".
void appendGeneral(std::string& out, double v);

// Writes v as appendGeneral does at out, which must have room for 32 bytes
// (whole words are stored past the text's end); returns the text's end.
// Allocates nothing.
char* writeGeneral(char* out, double v);

// Writes values[0..count-1] at out, each as appendGeneral writes it and
// followed by one space, the bytes that ResultText queues for them; out
// must have room for 32 bytes a value. Returns the text's end. Allocates
// nothing.
char* writeGeneralValues(char* out, const double* values, size_t count);

// Appends v in decimal.
void appendDecimal(std::string& out, int64_t v);

// count values from values[0] on: a piece of a longer sequence.
template <class T>
struct ValueSpan {
    const T* values;
    size_t count;
};

// Values in the result text format, queued and written in large blocks to
// an AtomicFile the caller owns (and finishes). Allocates one block buffer.
// Write failures throw as AtomicFile::write. Many values at once are
// formatted on teamSize() threads in chunks (a buffer each, about 1 MB a
// thread) and written in order: the same bytes as one thread writes.
class ResultText {
  public:
    explicit ResultText(AtomicFile& file);
    ResultText(const ResultText&) = delete;
    ResultText& operator=(const ResultText&) = delete;

    // Queues values[0..count-1], in order, each in the result text format
    // (appendGeneral or appendDecimal) and followed by one space.
    void appendValues(const double* values, size_t count);
    void appendValues(const int32_t* values, size_t count);
    // Queues the values of every span, span after span: the bytes of one
    // appendValues call a span, shared out over the threads like the
    // values of one call (a factor's columns, each too short to share out
    // on its own). Allocates a few words a span.
    void appendValues(const std::vector<ValueSpan<double>>& spans);
    // Writes what is queued.
    void flush();

  private:
    template <class T>
    void appendAll(const std::vector<ValueSpan<T>>& spans);
    template <class T>
    void appendOnThreads(const std::vector<ValueSpan<T>>& spans, size_t count, int threads);

    AtomicFile& file_;
    std::unique_ptr<char[]> buffer_;  // one block and room for one more value
    size_t used_ = 0;
};

// A text result file being written, through an AtomicFile: the target is
// untouched until commit(); a writer destroyed without commit() removes its
// file. Allocates one block buffer. Every failure throws std::runtime_error
// "cannot write result file 'PATH': REASON" naming the target and the
// system's reason.
class ResultFile {
  public:
    // Creates the temporary file beside path.
    explicit ResultFile(std::string path);
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // Queues values as ResultText::appendValues does.
    void appendValues(const double* values, size_t count) { text_.appendValues(values, count); }
    void appendValues(const int32_t* values, size_t count) { text_.appendValues(values, count); }
    // Writes what is queued, closes the file and renames it onto the target.
    void commit();

  private:
    AtomicFile file_;
    ResultText text_{file_};
};

// Writes values in the result text format (each value then one space) to path.
void writeResultFile(const std::string& path, const std::vector<int32_t>& values);
void writeResultFile(const std::string& path, const std::vector<double>& values);

}  // namespace tess
