// Loads and stores of the first lanes of a vector of eight doubles, for the
// AVX-512 row loops: full vectors take plain loads and stores (a masked load
// costs more on some processors), the last, partial vector a masked one,
// which touches no memory past its lanes. Include only in avx512_* files.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "avx512_target.h"

namespace tess {
namespace avx512 {

// Lanes [0, count) of a vector, 0 < count <= 8.
TESS_AVX512_INLINE __mmask8 firstLanes(int64_t count) {
    return count >= 8 ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << count) - 1u);
}

// p[0..7], or the lanes of `lanes` (the others 0.0) when Full is false.
template <bool Full>
TESS_AVX512_INLINE __m512d loadLanes(const double* p, __mmask8 lanes) {
    if (Full) return _mm512_loadu_pd(p);
    return _mm512_maskz_loadu_pd(lanes, p);
}

// Stores v to p[0..7], or its lanes of `lanes` only when Full is false.
template <bool Full>
TESS_AVX512_INLINE void storeLanes(double* p, __mmask8 lanes, __m512d v) {
    if (Full)
        _mm512_storeu_pd(p, v);
    else
        _mm512_mask_storeu_pd(p, lanes, v);
}

}  // namespace avx512
}  // namespace tess
