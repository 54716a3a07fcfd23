// The rows of the factor G written into one .npy file by every rank at once
// (MPI-IO).
#pragma once

#include <cstdint>
#include <string>

#include "mpi_collective.h"

namespace tess {

// This rank's rows of G: rows values of column t at G + t * stride, the
// positions [first, first + rows) of the n rows of every column.
struct FactorRows {
    const double* G = nullptr;
    int64_t stride = 0;
    int64_t rows = 0;
    int64_t first = 0;
};

// Writes this rank's rows of G (n x columns, float64, Fortran order) into
// temporary, the file of target path that rank 0 made with the .npy header
// of headerBytes bytes: each column of the rows at its offset, through
// MPI-IO. Collective over the ranks of c. Throws RankFailure on every rank,
// "cannot write result file 'PATH': REASON" of the lowest failing rank.
void writeFactorRows(const std::string& temporary, const std::string& path, int64_t headerBytes,
                     const FactorRows& mine, int64_t n, int32_t columns, MpiCollective& c);

}  // namespace tess
