// The headers of the binary descriptor formats: where the records of one
// open file lie, checked against its length (binary_inputs.h holds the
// formats' description).
#pragma once

#include <cstdint>
#include <string>

#include "binary_inputs.h"

namespace tess {

// The largest dimension taken as one: a first int32 beyond it is not a
// dimension but another format's bytes.
constexpr int64_t kMaxBinaryDimension = 1 << 24;

// Reads exactly size bytes at offset of fd (a positioned read, no file
// position used). False when the file ends first (err = 0) or a read fails
// (err = errno).
bool readFileAt(int fd, int64_t offset, void* out, int64_t size, int& err);

// The text of a system error number (EIO for 0).
std::string systemReason(int err);

// The layout of the file open as fd (path for messages, size its length in
// bytes) in format. Throws DescriptorFileError "PATH: reason" (line: the
// record at fault, 1-based, or 0) for a header that cannot be read, that
// is another format's, or that disagrees with the length, and for a file
// that ends inside a record.
BinaryLayout readBinaryLayout(int fd, const std::string& path, int64_t size, BinaryFormat format);

}  // namespace tess
