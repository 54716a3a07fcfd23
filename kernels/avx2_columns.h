// AVX2 twins of the plain kernel columns and of the plain Gram matrix. Each
// lane of a vector holds one point and accumulates that point's own distance
// in increasing feature order, so every value has the bits of the plain loop.
// Call these only when cpuHasAvx2() is true (simd_dispatch.h). Points are
// stored as uint8, float or double (input_types.h); each feature is widened
// to double as it is loaded, so every type gives the bits of its float64
// copy.
#pragma once

#include <cstdint>

#include "avx2_target.h"

namespace tess {
namespace avx2 {

// out[j] = exp(-gamma * D(pivot, point order[j])), D the chi-squared
// distance over the m features, for j in [begin, end). Points are the m
// values at X + order[j] * m. Reads X, pivot, order; writes out[begin..end).
template <class T>
TESS_AVX2 void chi2Column(const T* X, int32_t m, const T* pivot, const int32_t* order,
                          int32_t begin, int32_t end, double gamma, double* out);

// As chi2Column with the squared Euclidean distance.
template <class T>
TESS_AVX2 void rbfColumn(const T* X, int32_t m, const T* pivot, const int32_t* order, int32_t begin,
                         int32_t end, double gamma, double* out);

// As chi2Column with the mean of the two chi-squared kernels over features
// [0, split) and [split, m): out[j] = 0.5 * (second + first).
template <class T>
TESS_AVX2 void pairColumn(const T* X, int32_t m, int32_t split, const T* pivot,
                          const int32_t* order, int32_t begin, int32_t end, double gamma,
                          double* out);

// The rows [iBegin, iEnd) of the Gram matrix exactly as tess::gramRowsPlain
// writes them: K is n x n, column-major; the diagonal entries 1.0 and every
// entry (i, j), j > i, stored at (i, j) and (j, i) with the same bits.
template <class T>
TESS_AVX2 void gramRows(const T* X, int32_t m, int32_t n, double gamma, int32_t iBegin,
                        int32_t iEnd, double* K);

// The kernel of X against Y exactly as tess::crossGramMatrixPlain writes it
// (Y of X's type, or double).
template <class TX, class TY>
TESS_AVX2 void crossGramMatrix(const TX* X, int32_t nx, const TY* Y, int32_t ny, int32_t m,
                               double gamma, double* K);

}  // namespace avx2
}  // namespace tess
