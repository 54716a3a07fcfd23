// The AVX-512 twin of factorRowsPlain, shaped as the AVX2 one
// (avx2_factor_rows.cpp): a group of points is carried through every column
// before the next group, each lane subtracting its products one at a time in
// increasing t and dividing once. The points past the last full vector go
// through a masked vector: the same operations on fewer lanes.
#include <immintrin.h>

#include "avx512_lanes.h"
#include "factor_rows.h"

namespace tess {
namespace avx512 {
namespace {

constexpr int kLanes = 8;

// Rows [i, i + 8 * Vectors) through every column; when not Full, only the
// lanes of `last` in the final vector.
template <int Vectors, bool Full = true>
TESS_AVX512_INLINE void rowGroup(const double* L, int64_t ldl, int32_t r, double* Z, int64_t N,
                                 int64_t i, __mmask8 last = 0xFF) {
    for (int32_t k = 0; k < r; ++k) {
        double* col = Z + k * N + i;
        __m512d acc[Vectors];
#pragma GCC unroll 8
        for (int v = 0; v < Vectors; ++v)
            acc[v] = v + 1 == Vectors ? loadLanes<Full>(col + kLanes * v, last)
                                      : _mm512_loadu_pd(col + kLanes * v);
        for (int32_t t = 0; t < k; ++t) {
            const double* prev = Z + t * N + i;
            const __m512d lkt = _mm512_set1_pd(L[t * ldl + k]);
#pragma GCC unroll 8
            for (int v = 0; v < Vectors; ++v) {
                const __m512d z = v + 1 == Vectors ? loadLanes<Full>(prev + kLanes * v, last)
                                                   : _mm512_loadu_pd(prev + kLanes * v);
                acc[v] = _mm512_sub_pd(acc[v], _mm512_mul_pd(z, lkt));
            }
        }
        const __m512d lkk = _mm512_set1_pd(L[k * ldl + k]);
#pragma GCC unroll 8
        for (int v = 0; v < Vectors; ++v)
            if (v + 1 == Vectors)
                storeLanes<Full>(col + kLanes * v, last, _mm512_div_pd(acc[v], lkk));
            else
                _mm512_storeu_pd(col + kLanes * v, _mm512_div_pd(acc[v], lkk));
    }
}

}  // namespace

TESS_AVX512 void factorRows(const double* L, int64_t ldl, int32_t r, double* Z, int32_t n) {
    const int64_t N = n;
    int64_t i = 0;
    for (; N - i >= 8 * kLanes; i += 8 * kLanes) rowGroup<8>(L, ldl, r, Z, N, i);
    for (; N - i >= kLanes; i += kLanes) rowGroup<1>(L, ldl, r, Z, N, i);
    if (i < N) rowGroup<1, false>(L, ldl, r, Z, N, i, firstLanes(N - i));
}

}  // namespace avx512
}  // namespace tess
