// Rows of a factor written into a finished .npy file at their offsets, so
// that each process holding rows of G writes its own (over ranks on a
// shared file system, every rank at once).
#pragma once

#include <cstdint>
#include <string>

namespace tess {

// Some rows of G (n x columns, float64, Fortran order): rows values of
// column t at G + t * stride, the rows [first, first + rows) of the n rows.
struct FactorRows {
    const double* G = nullptr;
    int64_t stride = 0;
    int64_t rows = 0;
    int64_t first = 0;
};

// Writes rows into the file `temporary` (the temporary of the result file
// `target`, finished with its .npy header of headerBytes bytes): each column
// of the rows at its offset, then on disk (fsync). Throws std::runtime_error
// "cannot write result file 'TARGET': REASON".
void writeFactorRows(const std::string& temporary, const std::string& target, int64_t headerBytes,
                     const FactorRows& rows, int64_t n, int32_t columns);

}  // namespace tess
