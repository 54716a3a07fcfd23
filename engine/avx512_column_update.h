// The AVX-512 twin of the engine's column update: eight rows a vector, each
// row keeping its own chains (the entry being eliminated, its residual) in
// column order, so every value has the bits of updateColumnPlain. Call only
// when cpuHasAvx512() is true (simd_dispatch.h).
#pragma once

#include <cstdint>

namespace tess {
namespace avx512 {

// Same arguments, effects and bits as updateColumnPlain (column_update.h).
// Allocates nothing.
void updateColumn(double* G, int64_t n, int32_t k, int32_t begin, int32_t end, double* residual);

}  // namespace avx512
}  // namespace tess
