// The AVX-512 elimination of the in-memory factorisation: the twin of
// avx2_icd.cpp, eight rows a vector, the rows past the last full vector
// through a masked vector (the same operations on fewer lanes). Only the
// functions marked TESS_AVX512 use AVX-512; the file is compiled for the
// baseline processor.
#include "avx512_icd.h"

#include <immintrin.h>

#include <algorithm>

#include "avx512_lanes.h"

namespace tess {
namespace avx512 {
namespace {

// Rows handled together, so that the block stays in the L1 cache while the
// earlier columns stream past it once.
constexpr int32_t kRowBlock = 512;

// col[j] loses prev_0[j] * g_0, prev_1[j] * g_1, ... in that order, for
// Count earlier columns, rows j .. j + 7 (those of `lanes` when not Full).
template <int Count, bool Full>
TESS_AVX512_INLINE void subtractAt(double* col, const double* const* prev, const __m512d* gv,
                                   int32_t j, __mmask8 lanes) {
    __m512d v = loadLanes<Full>(col + j, lanes);
#pragma GCC unroll 4
    for (int c = 0; c < Count; ++c)
        v = _mm512_sub_pd(v, _mm512_mul_pd(loadLanes<Full>(prev[c] + j, lanes), gv[c]));
    storeLanes<Full>(col + j, lanes, v);
}

// The same for the rows [jb, je).
template <int Count>
TESS_AVX512_INLINE void subtractColumns(double* col, const double* const* prev, const double* g,
                                        int32_t jb, int32_t je) {
    __m512d gv[Count];
    for (int c = 0; c < Count; ++c) gv[c] = _mm512_set1_pd(g[c]);
    int32_t j = jb;
    for (; j + 8 <= je; j += 8) subtractAt<Count, true>(col, prev, gv, j, 0xFF);
    if (j < je) subtractAt<Count, false>(col, prev, gv, j, firstLanes(je - j));
}

// Scaling of rows j .. j + 7 (those of `lanes` when not Full) and their
// residuals' newest term.
template <bool Full>
TESS_AVX512_INLINE void scaleAt(double* col, double* residual, __m512d gkk, int32_t j,
                                __mmask8 lanes) {
    const __m512d v = _mm512_div_pd(loadLanes<Full>(col + j, lanes), gkk);
    const __m512d r = loadLanes<Full>(residual + j, lanes);
    storeLanes<Full>(col + j, lanes, v);
    storeLanes<Full>(residual + j, lanes, _mm512_sub_pd(r, _mm512_mul_pd(v, v)));
}

}  // namespace

TESS_AVX512 void eliminateRows(double* G, int32_t n, int32_t k, int32_t begin, int32_t end,
                               double* residual) {
    const int64_t N = n;
    double* col = G + static_cast<int64_t>(k) * N;
    const __m512d gkk = _mm512_set1_pd(col[k]);
    for (int32_t jb = begin; jb < end; jb += kRowBlock) {
        const int32_t je = std::min(end, jb + kRowBlock);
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
        for (; j + 8 <= je; j += 8) scaleAt<true>(col, residual, gkk, j, 0xFF);
        if (j < je) scaleAt<false>(col, residual, gkk, j, firstLanes(je - j));
    }
}

}  // namespace avx512
}  // namespace tess
