// AVX-512 column update, shaped as the AVX2 one (avx2_column_update.cpp):
// blocks of rows that stay in the L1 cache while the earlier columns stream
// past once, each row losing its products in column order, the residual
// carried from the column before losing the new entry's square. The rows past the last
// full vector go through masked vectors: the same operations on fewer lanes.
#include "avx512_column_update.h"

#include <immintrin.h>

#include <algorithm>

#include "avx512_lanes.h"

namespace tess {
namespace avx512 {
namespace {

constexpr int32_t kRowBlock = 512;

// r - x * x, rounded to single precision and widened again.
TESS_AVX512_INLINE __m512d narrowed(__m512d r, __m512d x) {
    return _mm512_cvtps_pd(_mm512_cvtpd_ps(_mm512_sub_pd(r, _mm512_mul_pd(x, x))));
}

// Rows j .. j + 7 (those of `lanes` when not Full) take the terms of the
// Count earlier columns prev[0..Count-1] in that order: col[j] loses
// g[c] * prev[c][j].
template <int Count, bool Full>
TESS_AVX512_INLINE void applyAt(double* col, const double* const* prev, const __m512d* gv,
                                int32_t j, __mmask8 lanes) {
    __m512d v = loadLanes<Full>(col + j, lanes);
#pragma GCC unroll 8
    for (int c = 0; c < Count; ++c) {
        const __m512d x = loadLanes<Full>(prev[c] + j, lanes);
        v = _mm512_sub_pd(v, _mm512_mul_pd(gv[c], x));
    }
    storeLanes<Full>(col + j, lanes, v);
}

// The same for the rows [jb, je).
template <int Count>
TESS_AVX512_INLINE void applyColumns(double* col, const double* const* prev, const double* g,
                                     int32_t jb, int32_t je) {
    __m512d gv[Count];
#pragma GCC unroll 8
    for (int c = 0; c < Count; ++c) gv[c] = _mm512_set1_pd(g[c]);
    int32_t j = jb;
    for (; j + 8 <= je; j += 8) applyAt<Count, true>(col, prev, gv, j, 0xFF);
    if (j < je) applyAt<Count, false>(col, prev, gv, j, firstLanes(je - j));
}

// Scaling of rows j .. j + 7 (those of `lanes` when not Full), then the
// residual's last term with the scaled entry.
template <bool Full>
TESS_AVX512_INLINE void scaleAt(double* col, double* residual, __m512d gkk, int32_t j,
                                __mmask8 lanes) {
    const __m512d v = _mm512_div_pd(loadLanes<Full>(col + j, lanes), gkk);
    storeLanes<Full>(col + j, lanes, v);
    storeLanes<Full>(residual + j, lanes, narrowed(loadLanes<Full>(residual + j, lanes), v));
}

// The sweep's blocks: rows x finished columns of G (32 KB) that stay in the
// cache while every swept column takes them.
constexpr int32_t kSweepRows = 128;
constexpr int32_t kSweepColumns = 32;

// Rows j .. j + 8 x Vectors - 1 (those of `lanes` in the one vector when
// not Full) of col take the terms of the finished columns [t0, te) in that
// order: col[i] loses g[t - t0] * G(i, t).
template <int Vectors, bool Full>
TESS_AVX512_INLINE void sweepAt(const double* G, int64_t n, double* col, const double* g,
                                int32_t t0, int32_t te, int32_t j, __mmask8 lanes) {
    __m512d v[Vectors];
#pragma GCC unroll 4
    for (int u = 0; u < Vectors; ++u) v[u] = loadLanes<Full>(col + j + 8 * u, lanes);
    for (int32_t t = t0; t < te; ++t) {
        const double* prev = G + t * n + j;
        const __m512d m = _mm512_set1_pd(g[t - t0]);
#pragma GCC unroll 4
        for (int u = 0; u < Vectors; ++u)
            v[u] = _mm512_sub_pd(v[u], _mm512_mul_pd(m, loadLanes<Full>(prev + 8 * u, lanes)));
    }
#pragma GCC unroll 4
    for (int u = 0; u < Vectors; ++u) storeLanes<Full>(col + j + 8 * u, lanes, v[u]);
}

// The same for the rows [jb, je): four vectors at a time (32 independent
// rows), then one, then a masked one.
TESS_AVX512_INLINE void sweepBlock(const double* G, int64_t n, double* col, const double* g,
                                   int32_t t0, int32_t te, int32_t jb, int32_t je) {
    int32_t j = jb;
    for (; j + 32 <= je; j += 32) sweepAt<4, true>(G, n, col, g, t0, te, j, 0xFF);
    for (; j + 8 <= je; j += 8) sweepAt<1, true>(G, n, col, g, t0, te, j, 0xFF);
    if (j < je) sweepAt<1, false>(G, n, col, g, t0, te, j, firstLanes(je - j));
}

}  // namespace

TESS_AVX512 void updateColumn(double* G, int64_t n, int32_t k, int32_t from, int32_t begin,
                              int32_t end, double* residual) {
    double* col = G + k * n;
    const __m512d gkk = _mm512_set1_pd(col[k]);
    for (int32_t jb = begin; jb < end; jb += kRowBlock) {
        const int32_t je = std::min(end, jb + kRowBlock);
        int32_t t = from;
        for (; t + 4 <= k; t += 4) {
            const double* prev[4];
            double g[4];
            for (int c = 0; c < 4; ++c) {
                prev[c] = G + (t + c) * n;
                g[c] = prev[c][k];
            }
            applyColumns<4>(col, prev, g, jb, je);
        }
        for (; t < k; ++t) {
            const double* prev[1] = {G + t * n};
            const double g[1] = {prev[0][k]};
            applyColumns<1>(col, prev, g, jb, je);
        }
        // Scaling, then the residual carried by the scaled entry's square.
        int32_t j = jb;
        for (; j + 8 <= je; j += 8) scaleAt<true>(col, residual, gkk, j, 0xFF);
        if (j < je) scaleAt<false>(col, residual, gkk, j, firstLanes(je - j));
    }
}

TESS_AVX512 void sweepColumns(const double* G, int64_t n, int32_t to, const SweptColumn* columns,
                              int32_t count, int32_t begin, int32_t end) {
    int32_t first = to;
    for (int32_t c = 0; c < count; ++c) first = std::min(first, columns[c].from);
    for (int32_t jb = begin; jb < end; jb += kSweepRows) {
        const int32_t je = std::min(end, jb + kSweepRows);
        for (int32_t tb = first; tb < to; tb += kSweepColumns) {
            const int32_t te = std::min(to, tb + kSweepColumns);
            for (int32_t c = 0; c < count; ++c) {
                const SweptColumn& s = columns[c];
                const int32_t t0 = std::max(tb, s.from);
                if (t0 < te) sweepBlock(G, n, s.col, s.multipliers + (t0 - s.from), t0, te, jb, je);
            }
        }
    }
}

}  // namespace avx512
}  // namespace tess
