// The AVX2 elimination of the in-memory factorisation. As in
// avx2_columns.cpp, only the functions marked TESS_AVX2 use AVX2
// instructions; the file is compiled for the baseline processor.
#include "avx2_icd.h"

#include <immintrin.h>

#include <algorithm>

#include "avx2_target.h"

namespace tess {
namespace avx2 {
namespace {

// Rows handled together: every earlier column is applied to one block of the
// new column before the next block, so the block stays in the L1 cache while
// the earlier columns stream past it once.
constexpr int32_t kRowBlock = 512;

// col[j] loses prev_0[j] * g_0, prev_1[j] * g_1, ... in that order, for
// Count earlier columns, j in [jb, je).
template <int Count>
TESS_AVX2_INLINE void subtractColumns(double* col, const double* const* prev, const double* g,
                                      int32_t jb, int32_t je) {
    __m256d gv[Count];
    for (int c = 0; c < Count; ++c) gv[c] = _mm256_set1_pd(g[c]);
    int32_t j = jb;
    for (; j + 4 <= je; j += 4) {
        __m256d v = _mm256_loadu_pd(col + j);
        for (int c = 0; c < Count; ++c)
            v = _mm256_sub_pd(v, _mm256_mul_pd(_mm256_loadu_pd(prev[c] + j), gv[c]));
        _mm256_storeu_pd(col + j, v);
    }
    for (; j < je; ++j) {
        double v = col[j];
        for (int c = 0; c < Count; ++c) v = v - prev[c][j] * g[c];
        col[j] = v;
    }
}

}  // namespace

TESS_AVX2 void eliminateRows(double* G, int32_t n, int32_t k, int32_t begin, int32_t end,
                             double* residual) {
    const int64_t N = n;
    double* col = G + static_cast<int64_t>(k) * N;
    const double gkk = col[k];
    const __m256d gkkv = _mm256_set1_pd(gkk);
    for (int32_t jb = begin; jb < end; jb += kRowBlock) {
        const int32_t je = std::min(end, jb + kRowBlock);
        // Elimination, earlier columns in increasing order.
        int32_t t = 0;
        for (; t + 4 <= k; t += 4) {
            const double* prev[4];
            double g[4];
            for (int c = 0; c < 4; ++c) {
                prev[c] = G + static_cast<int64_t>(t + c) * N;
                g[c] = prev[c][k];
            }
            subtractColumns<4>(col, prev, g, jb, je);
        }
        for (; t < k; ++t) {
            const double* prev[1] = {G + static_cast<int64_t>(t) * N};
            const double g[1] = {prev[0][k]};
            subtractColumns<1>(col, prev, g, jb, je);
        }
        // Scaling and the residuals' newest term.
        int32_t j = jb;
        for (; j + 4 <= je; j += 4) {
            const __m256d v = _mm256_div_pd(_mm256_loadu_pd(col + j), gkkv);
            _mm256_storeu_pd(col + j, v);
            _mm256_storeu_pd(residual + j,
                             _mm256_sub_pd(_mm256_loadu_pd(residual + j), _mm256_mul_pd(v, v)));
        }
        for (; j < je; ++j) {
            const double v = col[j] / gkk;
            col[j] = v;
            residual[j] = residual[j] - v * v;
        }
    }
}

}  // namespace avx2
}  // namespace tess
