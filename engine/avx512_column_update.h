// The AVX-512 twin of the engine's column update: eight rows a vector, each
// row keeping its own chains (the entry being eliminated, its residual) in
// column order, so every value has the bits of updateColumnPlain. Call only
// when cpuHasAvx512() is true (simd_dispatch.h).
#pragma once

#include <cstdint>

#include "column_update.h"

namespace tess {
namespace avx512 {

// Same arguments, effects and bits as updateColumnPlain (column_update.h).
// Allocates nothing.
void updateColumn(double* G, int64_t n, int32_t k, int32_t from, int32_t begin, int32_t end,
                  double* residual);

// Same arguments, effects and bits as sweepColumnsPlain (column_update.h).
// Allocates nothing.
void sweepColumns(const double* G, int64_t n, int32_t to, const SweptColumn* columns, int32_t count,
                  int32_t begin, int32_t end);

}  // namespace avx512
}  // namespace tess
