// Result files: values as text, each followed by one space and no newline,
// written under a temporary name beside the target and renamed when complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

// Appends v as C's "%g" writes it: 6 significant digits, fixed form for a
// decimal exponent in [-4, 6), else scientific (e, sign, two or more digits),
// no trailing zeros or point; "0", "-0", "inf", "-inf", "nan", "-nan".
void appendGeneral(std::string& out, double v);

// Appends v in decimal.
void appendDecimal(std::string& out, int64_t v);

// A result file being written: the text goes to a new file in the target's
// folder, which commit() renames onto the target. Until then the target is
// untouched; a writer destroyed without commit() removes its file.
// Every failure throws std::runtime_error "cannot write result file 'PATH':
// REASON" naming the target and the system's reason.
class ResultFile {
  public:
    // Creates the temporary file beside path.
    explicit ResultFile(std::string path);
    ~ResultFile();
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // Queues text (written in large blocks).
    void append(std::string_view text);
    void appendValue(double v);   // appendGeneral then a space
    void appendValue(int64_t v);  // decimal then a space
    // appendValue for each of values[0..count-1], in order.
    void appendValues(const double* values, size_t count);
    void appendValues(const int32_t* values, size_t count);
    // Writes what is queued, closes the file and renames it onto the target.
    void commit();

  private:
    template <class T>
    void appendAll(const T* values, size_t count);
    void flushBuffer();
    [[noreturn]] void fail(int err);

    std::string path_;
    std::string tempPath_;
    std::unique_ptr<char[]> buffer_;  // one block and room for one more value
    size_t used_ = 0;
    int fd_ = -1;
};

// Writes values in the result text format (each value then one space) to path.
void writeResultFile(const std::string& path, const std::vector<int32_t>& values);
void writeResultFile(const std::string& path, const std::vector<double>& values);

// Writes one integer with nothing before or after it.
void writeIntegerFile(const std::string& path, int64_t value);

}  // namespace tess
