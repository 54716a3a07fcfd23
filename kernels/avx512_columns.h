// AVX-512 twins of the plain kernel columns and of the plain Gram matrix:
// the same functions, arguments and bits as the AVX2 ones (avx2_columns.h),
// eight points a vector, each lane accumulating its own point's distance in
// increasing feature order. Call these only when cpuHasAvx512() is true
// (simd_dispatch.h).
#pragma once

#include <cstdint>

namespace tess {
namespace avx512 {

// As avx2::chi2Column (and tess::kernelColumnPlain with Chi2Kernel).
void chi2Column(const double* X, int32_t m, const double* pivot, const int32_t* order,
                int32_t begin, int32_t end, double gamma, double* out);

// As avx2::rbfColumn.
void rbfColumn(const double* X, int32_t m, const double* pivot, const int32_t* order, int32_t begin,
               int32_t end, double gamma, double* out);

// As avx2::pairColumn.
void pairColumn(const double* X, int32_t m, int32_t split, const double* pivot,
                const int32_t* order, int32_t begin, int32_t end, double gamma, double* out);

// As avx2::gramRows: rows [iBegin, iEnd) of the n x n Gram matrix K.
void gramRows(const double* X, int32_t m, int32_t n, double gamma, int32_t iBegin, int32_t iEnd,
              double* K);

// As avx2::crossGramMatrix.
void crossGramMatrix(const double* X, int32_t nx, const double* Y, int32_t ny, int32_t m,
                     double gamma, double* K);

}  // namespace avx512
}  // namespace tess
