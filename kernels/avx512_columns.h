// AVX-512 twins of the plain kernel columns and of the plain Gram matrix:
// the same functions, arguments and bits as the AVX2 ones (avx2_columns.h),
// eight points a vector, each lane accumulating its own point's distance in
// increasing feature order. Call these only when cpuHasAvx512() is true
// (simd_dispatch.h). Points are stored as uint8, float or double, as there.
#pragma once

#include <cstdint>

#include "avx512_attributes.h"

namespace tess {
namespace avx512 {

// As avx2::chi2Column (and tess::kernelColumnPlain with Chi2Kernel).
template <class T>
TESS_AVX512 void chi2Column(const T* X, int32_t m, const T* pivot, const int32_t* order,
                            int32_t begin, int32_t end, double gamma, double* out);

// As avx2::rbfColumn.
template <class T>
TESS_AVX512 void rbfColumn(const T* X, int32_t m, const T* pivot, const int32_t* order,
                           int32_t begin, int32_t end, double gamma, double* out);

// As avx2::pairColumn.
template <class T>
TESS_AVX512 void pairColumn(const T* X, int32_t m, int32_t split, const T* pivot,
                            const int32_t* order, int32_t begin, int32_t end, double gamma,
                            double* out);

// As avx2::gramRows: rows [iBegin, iEnd) of the n x n Gram matrix K.
template <class T>
TESS_AVX512 void gramRows(const T* X, int32_t m, int32_t n, double gamma, int32_t iBegin,
                          int32_t iEnd, double* K);

// As avx2::crossGramMatrix.
template <class TX, class TY>
TESS_AVX512 void crossGramMatrix(const TX* X, int32_t nx, const TY* Y, int32_t ny, int32_t m,
                                 double gamma, double* K);

}  // namespace avx512
}  // namespace tess
