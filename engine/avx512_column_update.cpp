// AVX-512 column update, shaped as the AVX2 one (avx2_column_update.cpp):
// blocks of rows that stay in the L1 cache while the earlier columns stream
// past once, each row losing its products in column order, the residual
// carried from the column before losing the new entry's square. The rows past the last
// full vector go through masked vectors: the same operations on fewer lanes.
#include "avx512_column_update.h"

#include <immintrin.h>

#include <algorithm>

#include "avx512_lanes.h"
#include "sweep_groups.h"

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
// not Full) of each of the Cols columns col[c] take the terms of the
// finished columns [t0, te) in that order: col[c][i] loses
// g[c][t - t0] * G(i, t). Each G vector loaded serves every column, so the
// loads no longer bound the sweep; each entry is still its own chain in
// column order.
template <int Vectors, int Cols, bool Full>
TESS_AVX512_INLINE void sweepAt(const double* G, int64_t n, double* const* col,
                                const double* const* g, int32_t t0, int32_t te, int32_t j,
                                __mmask8 lanes) {
    __m512d v[Cols][Vectors];
#pragma GCC unroll 4
    for (int c = 0; c < Cols; ++c)
#pragma GCC unroll 4
        for (int u = 0; u < Vectors; ++u) v[c][u] = loadLanes<Full>(col[c] + j + 8 * u, lanes);
    for (int32_t t = t0; t < te; ++t) {
        const double* prev = G + t * n + j;
        __m512d x[Vectors];
#pragma GCC unroll 4
        for (int u = 0; u < Vectors; ++u) x[u] = loadLanes<Full>(prev + 8 * u, lanes);
#pragma GCC unroll 4
        for (int c = 0; c < Cols; ++c) {
            const __m512d m = _mm512_set1_pd(g[c][t - t0]);
#pragma GCC unroll 4
            for (int u = 0; u < Vectors; ++u)
                v[c][u] = _mm512_sub_pd(v[c][u], _mm512_mul_pd(m, x[u]));
        }
    }
#pragma GCC unroll 4
    for (int c = 0; c < Cols; ++c)
#pragma GCC unroll 4
        for (int u = 0; u < Vectors; ++u) storeLanes<Full>(col[c] + j + 8 * u, lanes, v[c][u]);
}

// The same for the rows [jb, je): four vectors at a time (32 independent
// rows) for up to two columns, two for more, then one, then a masked one.
template <int Cols>
TESS_AVX512_INLINE void sweepBlock(const double* G, int64_t n, double* const* col,
                                   const double* const* g, int32_t t0, int32_t te, int32_t jb,
                                   int32_t je) {
    constexpr int kWide = Cols <= 2 ? 4 : 2;
    int32_t j = jb;
    for (; j + 8 * kWide <= je; j += 8 * kWide)
        sweepAt<kWide, Cols, true>(G, n, col, g, t0, te, j, 0xFF);
    for (; j + 8 <= je; j += 8) sweepAt<1, Cols, true>(G, n, col, g, t0, te, j, 0xFF);
    if (j < je) sweepAt<1, Cols, false>(G, n, col, g, t0, te, j, firstLanes(je - j));
}

// One group of forSweepGroups.
TESS_AVX512_INLINE void sweepGroup(const double* G, int64_t n, double* const* col,
                                   const double* const* g, int count, int32_t t0, int32_t te,
                                   int32_t jb, int32_t je) {
    switch (count) {
        case 4:
            return sweepBlock<4>(G, n, col, g, t0, te, jb, je);
        case 3:
            return sweepBlock<3>(G, n, col, g, t0, te, jb, je);
        case 2:
            return sweepBlock<2>(G, n, col, g, t0, te, jb, je);
        default:
            return sweepBlock<1>(G, n, col, g, t0, te, jb, je);
    }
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
            SweepGroups groups{columns, count, tb, te};
            while (groups.next())
                sweepGroup(G, n, groups.col, groups.g, groups.size, groups.t0, te, jb, je);
        }
    }
}

}  // namespace avx512
}  // namespace tess
