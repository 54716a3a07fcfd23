// The AVX2 twin of factorRowsPlain. Points are independent, so a group of
// points is carried through every column before the next group: the group's
// earlier entries stay in the cache, and each column costs one broadcast of
// L(k, t) per product. Each lane subtracts its products one at a time in
// increasing t, as the plain loop does, and divides once.
#include <immintrin.h>

#include "avx2_target.h"
#include "factor_rows.h"

namespace tess {
namespace avx2 {
namespace {

constexpr int kLanes = 4;

// Rows [i, i + 4 * Vectors) through every column.
template <int Vectors>
TESS_AVX2_INLINE void rowGroup(const double* L, int64_t ldl, int32_t r, double* Z, int64_t N,
                               int64_t i) {
    for (int32_t k = 0; k < r; ++k) {
        double* col = Z + k * N + i;
        __m256d acc[Vectors];
#pragma GCC unroll 8
        for (int v = 0; v < Vectors; ++v) acc[v] = _mm256_loadu_pd(col + kLanes * v);
        for (int32_t t = 0; t < k; ++t) {
            const double* prev = Z + t * N + i;
            const __m256d lkt = _mm256_broadcast_sd(L + t * ldl + k);
#pragma GCC unroll 8
            for (int v = 0; v < Vectors; ++v)
                acc[v] =
                    _mm256_sub_pd(acc[v], _mm256_mul_pd(_mm256_loadu_pd(prev + kLanes * v), lkt));
        }
        const __m256d lkk = _mm256_broadcast_sd(L + k * ldl + k);
#pragma GCC unroll 8
        for (int v = 0; v < Vectors; ++v)
            _mm256_storeu_pd(col + kLanes * v, _mm256_div_pd(acc[v], lkk));
    }
}

}  // namespace

TESS_AVX2 void factorRows(const double* L, int64_t ldl, int32_t r, double* Z, int32_t n) {
    const int64_t N = n;
    int64_t i = 0;
    for (; N - i >= 8 * kLanes; i += 8 * kLanes) rowGroup<8>(L, ldl, r, Z, N, i);
    for (; N - i >= kLanes; i += kLanes) rowGroup<1>(L, ldl, r, Z, N, i);
    // The last rows one at a time, in the same order.
    for (; i < N; ++i) {
        for (int32_t k = 0; k < r; ++k) {
            double z = Z[k * N + i];
            for (int32_t t = 0; t < k; ++t) z = z - Z[t * N + i] * L[t * ldl + k];
            Z[k * N + i] = z / L[k * ldl + k];
        }
    }
}

}  // namespace avx2
}  // namespace tess
