// Result files in NumPy's .npy format, version 1.0, for numpy.load.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "atomic_file.h"

namespace tess {

// The .npy header: the magic "\x93NUMPY", version 1 0, the little-endian
// 16-bit length of what follows, and the dictionary text
// "{'descr': DESCR, 'fortran_order': True|False, 'shape': (...), }" padded
// with spaces and ended by "\n" so that the whole header is a multiple of 64
// bytes. descr is a NumPy type string such as "<f8". Throws
// std::invalid_argument when the dictionary does not fit version 1.0.
std::string npyHeader(std::string_view descr, bool fortranOrder, const std::vector<int64_t>& shape);

// The bytes of writeNpyFile below (header and values) into file, which is
// left open for the caller to finish. Throws as writeNpyFile.
void fillNpyFile(AtomicFile& file, const std::vector<int32_t>& values);
void fillNpyFile(AtomicFile& file, const std::vector<double>& values, int64_t rows, int64_t cols);

// Writes values as a little-endian int32 array of shape (n,) to path,
// atomically (temporary file beside path, renamed when complete). Throws
// std::runtime_error "cannot write result file 'PATH': REASON".
void writeNpyFile(const std::string& path, const std::vector<int32_t>& values);

// Writes values, column-major rows x cols, as a little-endian float64 array
// of shape (rows, cols) in Fortran order, atomically. Throws
// std::invalid_argument when values does not hold rows x cols entries,
// std::runtime_error as above.
void writeNpyFile(const std::string& path, const std::vector<double>& values, int64_t rows,
                  int64_t cols);

}  // namespace tess
