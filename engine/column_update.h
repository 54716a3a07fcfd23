// The column update of one factorisation step of the out-of-core engine:
// elimination, scaling and the residuals recomputed from the rows of G.
#pragma once

#include <cstdint>

namespace tess {

// For the rows i in [begin, end) (k < begin <= end <= n) of G (n rows,
// column-major, column t at G + t * n), with col = column k holding the
// kernel values below the pivot and G(k, k) the pivot entry:
//   col[i] = col[i] - G(k, t) * G(i, t) for t = 0..k-1 in that order,
//   col[i] = col[i] / G(k, k),
//   residual[i] = residual[i] less col[i] * col[i], rounded to single
//     precision (kept widened).
// residual[i] holds the residual of row i's point after column k - 1 (1.0
// before column 0), so the result is the chain 1.0 less G(i, t)^2 for
// t = 0..k in that order, each term rounded to single precision: the value
// recomputed in full, carried by one term. Each row is its own chain, so
// rows may be taken in any grouping. The plain reference every faster path
// must reproduce bit for bit. Reads columns 0..k-1 and G(k, k); writes
// col[begin..end) and residual[begin..end).
void updateColumnPlain(double* G, int64_t n, int32_t k, int32_t begin, int32_t end,
                       double* residual);

// The same, bit for bit: the update of the active path
// (simd_dispatch.h): avx512_column_update.h, avx2_column_update.h, or
// updateColumnPlain.
void updateColumn(double* G, int64_t n, int32_t k, int32_t begin, int32_t end, double* residual);

}  // namespace tess
