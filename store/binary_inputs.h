// Descriptor files in the binary formats that large descriptor sets ship in:
// .bvecs / .fvecs / .ivecs (each record a little-endian int32 dimension, then
// that many uint8 / float32 / int32 values), .u8bin / .fbin / .i8bin (two
// little-endian uint32, points and dimension, then the values row by row) and
// .npy (a 2-D C-order array of uint8, float32 or float64). The record count
// comes from the header or the file's length, checked against each other; a
// record is reached with one positioned read, so any number of threads may
// read one file at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "descriptor_errors.h"

namespace tess {

enum class BinaryFormat { Bvecs, Fvecs, Ivecs, U8bin, Fbin, I8bin, Npy };

// The type of one stored value.
enum class BinaryValue { U8, I8, I32, F32, F64 };

// The format named by its extension without the dot ("bvecs" ... "npy").
// Throws std::invalid_argument listing the names for any other text.
BinaryFormat parseBinaryFormat(std::string_view name);

// The format of path by its extension (".u8bin" ...). Throws
// std::invalid_argument naming the path when the extension is none of them.
BinaryFormat binaryFormatOfPath(const std::string& path);

// "bvecs" ... "npy".
const char* binaryFormatName(BinaryFormat format);

// Where the records of one binary file lie.
struct BinaryLayout {
    BinaryFormat format = BinaryFormat::U8bin;
    BinaryValue value = BinaryValue::U8;
    int64_t count = 0;        // records
    int32_t dimension = 0;    // values a record (0 for a .?vecs file without records)
    int64_t dataOffset = 0;   // the byte offset of record 0
    int64_t recordBytes = 0;  // from one record to the next, a .?vecs dimension included
    int32_t prefixBytes = 0;  // 4 for the .?vecs formats (the dimension), else 0
    int32_t valueBytes = 0;
};

// One binary descriptor file, open for reading (a file descriptor, closed by
// the destructor). Reads take no lock and keep no position: one file serves
// every thread.
class BinaryFile {
  public:
    // Opens path, reads its header (the first dimension of a .?vecs file)
    // and checks it against the file's length. Throws DescriptorFileError
    // naming the file (and the record at fault, 1-based, as its line) when
    // the file cannot be opened or read, is too short for its header, holds
    // another format (a bad magic, a dimension that is not positive), has a
    // header that disagrees with its length, or ends inside a record.
    BinaryFile(std::string path, BinaryFormat format);
    ~BinaryFile();
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;

    const std::string& path() const { return path_; }
    const BinaryLayout& layout() const { return layout_; }
    int64_t count() const { return layout_.count; }
    int32_t dimension() const { return layout_.dimension; }

    // Whether every value is an integer from 0 to 255 by the file's type
    // (uint8 values), so that readBytes gives the values themselves.
    bool holdsBytes() const { return layout_.value == BinaryValue::U8; }

    // Reads records [a, b) as doubles into out ((b - a) x dimension, row
    // by row), each value exactly the double of the stored number (which is
    // what the text parser gives for its exact decimal). raw is grown as
    // needed to hold the records' bytes. Throws DescriptorFileError "PATH:
    // record R: reason" (R 1-based, also as line()) for the first record in
    // order whose .?vecs dimension differs from the file's, that holds a
    // negative, NaN or infinite value, or that cannot be read (a read
    // error, a file shortened since it was opened). Records before the
    // faulty one have been written.
    void readDoubles(int64_t a, int64_t b, double* out, std::vector<unsigned char>& raw) const;

    // The same as bytes, for a file that holdsBytes(); the .?vecs dimension
    // is checked, the values need no check.
    void readBytes(int64_t a, int64_t b, uint8_t* out, std::vector<unsigned char>& raw) const;

    // Reads the stored bytes of records [a, b) into raw ((b - a) x
    // layout().recordBytes bytes). Throws DescriptorFileError naming record a + 1
    // when the read fails or the file ends early.
    void readRaw(int64_t a, int64_t b, unsigned char* raw) const;

    // Converts the stored bytes of record r (1 record of layout().recordBytes)
    // into dimension() doubles, with the checks of readDoubles.
    void convert(int64_t r, const unsigned char* record, double* out) const;

    // The values of record r as bytes where they lie in its stored bytes
    // (record + the .?vecs dimension), for a file that holdsBytes(), with the
    // check of convert (the dimension).
    const uint8_t* valueBytes(int64_t r, const unsigned char* record) const {
        checkDimension(r, record);
        return record + layout_.prefixBytes;
    }

  private:
    DescriptorFileError recordError(int64_t r, const std::string& reason) const;
    // Throws recordError when the .?vecs dimension of record r differs.
    void checkDimension(int64_t r, const unsigned char* record) const;

    std::string path_;
    int fd_ = -1;
    BinaryLayout layout_;
};

// A run of one binary file's records that stands as one entry of a stream
// list (DescriptorFile::binary), so that a large file is read by several
// threads as several files would be.
struct BinarySpan {
    std::shared_ptr<const BinaryFile> file;
    int64_t firstRecord = 0;  // the span's first record in the file
    int64_t firstPoint = 0;   // the global index of that record
    int32_t count = 0;        // records
};

// Records a span holds at most.
constexpr int32_t kBinarySpanRecords = 1 << 16;

}  // namespace tess
