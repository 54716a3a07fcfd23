// The factor G as one .npy file written by every rank at once (MPI-IO).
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

// Writes G (n x columns, float64, Fortran order) to path: rank 0 creates the
// temporary file beside path with the header, every rank writes each column
// of its rows at its offset, and rank 0 renames the file onto path once every
// rank has written. Collective over the ranks of c. Throws RankFailure on
// every rank, "cannot write result file 'PATH': REASON" of the earliest
// failing rank; path is then untouched and the temporary file removed.
void writeFactorNpyOverRanks(const std::string& path, const FactorRows& mine, int64_t n,
                             int32_t columns, MpiCollective& c);

}  // namespace tess
