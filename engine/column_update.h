// The column update of one factorisation step of the out-of-core engine:
// elimination, scaling and the residuals recomputed from the rows of G.
#pragma once

#include <cstdint>

namespace tess {

// For the rows i in [begin, end) (k < begin <= end <= n) of G (n rows,
// column-major, column t at G + t * n), with col = column k holding the
// kernel values below the pivot less the terms of columns 0..from-1
// (0 <= from <= k; sweepColumns applied them earlier) and G(k, k) the pivot
// entry:
//   col[i] = col[i] - G(k, t) * G(i, t) for t = from..k-1 in that order,
//   col[i] = col[i] / G(k, k),
//   residual[i] = residual[i] less col[i] * col[i], rounded to single
//     precision (kept widened).
// residual[i] holds the residual of row i's point after column k - 1 (1.0
// before column 0), so the result is the chain 1.0 less G(i, t)^2 for
// t = 0..k in that order, each term rounded to single precision: the value
// recomputed in full, carried by one term. Each row is its own chain, so
// rows may be taken in any grouping. The plain reference every faster path
// must reproduce bit for bit. Reads columns from..k-1 and G(k, k); writes
// col[begin..end) and residual[begin..end).
void updateColumnPlain(double* G, int64_t n, int32_t k, int32_t from, int32_t begin, int32_t end,
                       double* residual);

// The same, bit for bit: the update of the active path
// (simd_dispatch.h): avx512_column_update.h, avx2_column_update.h, or
// updateColumnPlain.
void updateColumn(double* G, int64_t n, int32_t k, int32_t from, int32_t begin, int32_t end,
                  double* residual);

// A column that waits for its round (a stored kernel column) and takes the
// terms of finished columns early: its entries (indexed by the rows of G),
// the first finished column not yet applied, and the multipliers
// multipliers[t - from] for the columns t = from..to-1 (the values its
// round's update would take as G(k, t)).
struct SweptColumn {
    double* col = nullptr;
    const double* multipliers = nullptr;
    int32_t from = 0;
};

// For each of columns[0..count) and the rows i in [begin, end) of G (n rows,
// column-major): col[i] = col[i] - multipliers[t - from] * G(i, t) for
// t = from..to-1 in that order (nothing when from >= to): the first terms of
// the elimination updateColumn would do, so that the round's update
// starting at `to` gives the same bits. The plain reference every faster
// path must reproduce bit for bit. Reads the columns [min from, to) of G;
// writes col[begin..end) of each column (none may be one of them).
// Allocates nothing.
void sweepColumnsPlain(const double* G, int64_t n, int32_t to, const SweptColumn* columns,
                       int32_t count, int32_t begin, int32_t end);

// The same, bit for bit, on the active path: the finished columns are taken
// in blocks of rows and columns small enough to stay in the cache while
// every swept column takes them, so that G is read from memory about once a
// sweep, not once a column.
void sweepColumns(const double* G, int64_t n, int32_t to, const SweptColumn* columns, int32_t count,
                  int32_t begin, int32_t end);

}  // namespace tess
