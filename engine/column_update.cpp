/*
 * Subtracts the terms of finished columns from later ones, either as the full update of column k
 * or as early terms for columns that still wait. Each job has a plain loop that fixes the order of
 * operations and an entry point that hands the same arguments to the active path's version. The
 * order matters because floating-point subtraction rounds at each step.
 */
#include "column_update.h"

#include "avx2_column_update.h"
#include "avx512_column_update.h"
#include "simd_dispatch.h"

namespace tess {

void updateColumnPlain(double* G, int64_t n, int32_t k, int32_t from, int32_t begin, int32_t end,
                       double* residual) {
    double* col = G + k * n;
    // Elimination: each entry loses its products in column order.
    for (int32_t t = from; t < k; ++t) {
        // With from = 0, k = 1, an entry 0.5, G(k, 0) = 0.5 and G(i, 0) = 0.4, the entry becomes
        // 0.5 - 0.2 = 0.3.
        const double* prev = G + t * n;
        const double gkt = prev[k];
        for (int32_t i = begin; i < end; ++i) col[i] = col[i] - gkt * prev[i];
    }
    // Row k lies above begin, so the loops here never write the divisor.
    const double gkk = col[k];
    for (int32_t i = begin; i < end; ++i) col[i] = col[i] / gkk;

    // Residuals carried: each row's value after column k - 1 loses the new
    // column's square (the last term of its chain in column order).
    for (int32_t i = begin; i < end; ++i)
        residual[i] = static_cast<double>(static_cast<float>(residual[i] - col[i] * col[i]));
}

void updateColumn(double* G, int64_t n, int32_t k, int32_t from, int32_t begin, int32_t end,
                  double* residual) {
    using Update = void (*)(double*, int64_t, int32_t, int32_t, int32_t, int32_t, double*);
    // Indexed by path: an added path without an entry here would leave a null pointer.
    static constexpr Update byPath[kSimdPathCount] = {&updateColumnPlain, &avx2::updateColumn,
                                                      &avx512::updateColumn};
    forActivePath(byPath)(G, n, k, from, begin, end, residual);
}

void sweepColumnsPlain(const double* G, int64_t n, int32_t to, const SweptColumn* columns,
                       int32_t count, int32_t begin, int32_t end) {
    for (int32_t c = 0; c < count; ++c) {
        const SweptColumn& s = columns[c];
        for (int32_t t = s.from; t < to; ++t) {
            const double* prev = G + t * n;
            // Multipliers count from the column's own start: with from = 3 and to = 5, columns 3
            // and 4 take multipliers[0] and [1].
            const double g = s.multipliers[t - s.from];
            for (int32_t i = begin; i < end; ++i) s.col[i] = s.col[i] - g * prev[i];
        }
    }
}

void sweepColumns(const double* G, int64_t n, int32_t to, const SweptColumn* columns, int32_t count,
                  int32_t begin, int32_t end) {
    using Sweep =
        void (*)(const double*, int64_t, int32_t, const SweptColumn*, int32_t, int32_t, int32_t);
    static constexpr Sweep byPath[kSimdPathCount] = {&sweepColumnsPlain, &avx2::sweepColumns,
                                                     &avx512::sweepColumns};
    forActivePath(byPath)(G, n, to, columns, count, begin, end);
}

}  // namespace tess
