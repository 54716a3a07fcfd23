// AVX2 column update. As in avx2_chi2_single.cpp, only the functions marked
// TESS_AVX2 use AVX2 instructions; the file is compiled for the baseline
// processor.
//
// The rows are taken in blocks: every earlier column is applied to one block
// of the new column and of the residuals before the next block, so the block
// stays in the L1 cache while the earlier columns stream past it once, and
// the residual, carried from the column before, loses the new entry's square
// in the same pass. Within a row the entry loses its products in column
// order, exactly as in the plain loops; only independent rows are
// interleaved.
#include "avx2_column_update.h"

#include <immintrin.h>

#include <algorithm>

#include "avx2_target.h"
#include "sweep_groups.h"

namespace tess {
namespace avx2 {
namespace {

constexpr int32_t kRowBlock = 512;

// r - x * x, rounded to single precision and widened again.
TESS_AVX2_INLINE __m256d residualStep(__m256d r, __m256d x) {
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_sub_pd(r, _mm256_mul_pd(x, x))));
}

// Rows [jb, je) (a multiple of 4 long) take the terms of the Count earlier
// columns prev[0..Count-1], in that order: col[j] loses g[c] * prev[c][j].
template <int Count>
TESS_AVX2_INLINE void applyColumns(double* col, const double* const* prev, const double* g,
                                   int32_t jb, int32_t je) {
    __m256d gv[Count];
#pragma GCC unroll 8
    for (int c = 0; c < Count; ++c) gv[c] = _mm256_set1_pd(g[c]);
    for (int32_t j = jb; j < je; j += 4) {
        __m256d v = _mm256_loadu_pd(col + j);
#pragma GCC unroll 8
        for (int c = 0; c < Count; ++c) {
            const __m256d x = _mm256_loadu_pd(prev[c] + j);
            v = _mm256_sub_pd(v, _mm256_mul_pd(gv[c], x));
        }
        _mm256_storeu_pd(col + j, v);
    }
}

// One row on its own, in the plain order (the rows left over by the vectors).
TESS_AVX2_INLINE void updateRow(const double* G, int64_t n, int32_t k, int32_t from, int32_t i,
                                double* col, double* residual) {
    double v = col[i];
    for (int32_t t = from; t < k; ++t) {
        const double* prev = G + t * n;
        v = v - prev[k] * prev[i];
    }
    v = v / col[k];
    col[i] = v;
    residual[i] = static_cast<double>(static_cast<float>(residual[i] - v * v));
}

// The sweep's blocks: rows x finished columns of G (32 KB) that stay in the
// cache while every swept column takes them.
constexpr int32_t kSweepRows = 128;
constexpr int32_t kSweepColumns = 32;

// Rows [jb, je) of col take the terms of the finished columns [t0, te), in
// that order: col[i] loses g[t - t0] * G(i, t). Four vectors at a time (sixteen
// independent rows), then one, then single rows in the plain order. g is
// column t0's multiplier, g[t - t0] column t's.
TESS_AVX2_INLINE void sweepBlock(const double* G, int64_t n, double* col, const double* g,
                                 int32_t t0, int32_t te, int32_t jb, int32_t je) {
    int32_t j = jb;
    for (; j + 16 <= je; j += 16) {
        __m256d v0 = _mm256_loadu_pd(col + j), v1 = _mm256_loadu_pd(col + j + 4);
        __m256d v2 = _mm256_loadu_pd(col + j + 8), v3 = _mm256_loadu_pd(col + j + 12);
        for (int32_t t = t0; t < te; ++t) {
            const double* prev = G + t * n + j;
            const __m256d m = _mm256_broadcast_sd(g + (t - t0));
            v0 = _mm256_sub_pd(v0, _mm256_mul_pd(m, _mm256_loadu_pd(prev)));
            v1 = _mm256_sub_pd(v1, _mm256_mul_pd(m, _mm256_loadu_pd(prev + 4)));
            v2 = _mm256_sub_pd(v2, _mm256_mul_pd(m, _mm256_loadu_pd(prev + 8)));
            v3 = _mm256_sub_pd(v3, _mm256_mul_pd(m, _mm256_loadu_pd(prev + 12)));
        }
        _mm256_storeu_pd(col + j, v0);
        _mm256_storeu_pd(col + j + 4, v1);
        _mm256_storeu_pd(col + j + 8, v2);
        _mm256_storeu_pd(col + j + 12, v3);
    }
    for (; j + 4 <= je; j += 4) {
        __m256d v = _mm256_loadu_pd(col + j);
        for (int32_t t = t0; t < te; ++t)
            v = _mm256_sub_pd(v, _mm256_mul_pd(_mm256_broadcast_sd(g + (t - t0)),
                                               _mm256_loadu_pd(G + t * n + j)));
        _mm256_storeu_pd(col + j, v);
    }
    for (; j < je; ++j) {
        double v = col[j];
        for (int32_t t = t0; t < te; ++t) v = v - g[t - t0] * G[t * n + j];
        col[j] = v;
    }
}

// The Cols columns col[c] (2 to 4) over the rows [jb, je),
// eight at a time (two vectors), each G vector loaded once for every
// column, col[c][i] losing g[c][t - t0] * G(i, t) for t = t0..te-1 in that
// order; the rows past the last eight as sweepBlock takes them.
template <int Cols>
TESS_AVX2_INLINE void sweepGroupOf(const double* G, int64_t n, double* const* col,
                                   const double* const* g, int32_t t0, int32_t te, int32_t jb,
                                   int32_t je) {
    int32_t j = jb;
    for (; j + 8 <= je; j += 8) {
        __m256d v[Cols][2];
        for (int c = 0; c < Cols; ++c) {
            v[c][0] = _mm256_loadu_pd(col[c] + j);
            v[c][1] = _mm256_loadu_pd(col[c] + j + 4);
        }
        for (int32_t t = t0; t < te; ++t) {
            const double* prev = G + t * n + j;
            const __m256d x0 = _mm256_loadu_pd(prev), x1 = _mm256_loadu_pd(prev + 4);
            for (int c = 0; c < Cols; ++c) {
                const __m256d m = _mm256_broadcast_sd(g[c] + (t - t0));
                v[c][0] = _mm256_sub_pd(v[c][0], _mm256_mul_pd(m, x0));
                v[c][1] = _mm256_sub_pd(v[c][1], _mm256_mul_pd(m, x1));
            }
        }
        for (int c = 0; c < Cols; ++c) {
            _mm256_storeu_pd(col[c] + j, v[c][0]);
            _mm256_storeu_pd(col[c] + j + 4, v[c][1]);
        }
    }
    if (j < je)
        for (int c = 0; c < Cols; ++c) sweepBlock(G, n, col[c], g[c], t0, te, j, je);
}

}  // namespace

TESS_AVX2 void updateColumn(double* G, int64_t n, int32_t k, int32_t from, int32_t begin,
                            int32_t end, double* residual) {
    double* col = G + k * n;
    const __m256d gkk = _mm256_set1_pd(col[k]);
    const int32_t vectorEnd = begin + (end - begin) / 4 * 4;
    for (int32_t jb = begin; jb < vectorEnd; jb += kRowBlock) {
        const int32_t je = std::min(vectorEnd, jb + kRowBlock);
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
        for (int32_t j = jb; j < je; j += 4) {
            const __m256d v = _mm256_div_pd(_mm256_loadu_pd(col + j), gkk);
            _mm256_storeu_pd(col + j, v);
            _mm256_storeu_pd(residual + j, residualStep(_mm256_loadu_pd(residual + j), v));
        }
    }
    for (int32_t i = vectorEnd; i < end; ++i) updateRow(G, n, k, from, i, col, residual);
}

TESS_AVX2 void sweepColumns(const double* G, int64_t n, int32_t to, const SweptColumn* columns,
                            int32_t count, int32_t begin, int32_t end) {
    int32_t first = to;
    for (int32_t c = 0; c < count; ++c) first = std::min(first, columns[c].from);
    for (int32_t jb = begin; jb < end; jb += kSweepRows) {
        const int32_t je = std::min(end, jb + kSweepRows);
        for (int32_t tb = first; tb < to; tb += kSweepColumns) {
            const int32_t te = std::min(to, tb + kSweepColumns);
            SweepGroups groups{columns, count, tb, te};
            while (groups.next()) {
                double* const* col = groups.col;
                const double* const* g = groups.g;
                const int32_t t0 = groups.t0;
                if (groups.size == 4)
                    sweepGroupOf<4>(G, n, col, g, t0, te, jb, je);
                else if (groups.size == 3)
                    sweepGroupOf<3>(G, n, col, g, t0, te, jb, je);
                else if (groups.size == 2)
                    sweepGroupOf<2>(G, n, col, g, t0, te, jb, je);
                else
                    sweepBlock(G, n, col[0], g[0], t0, te, jb, je);
            }
        }
    }
}

}  // namespace avx2
}  // namespace tess
