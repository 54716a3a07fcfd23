// The AVX-512 twin of the engine's single-precision chi-squared kernel
// batch: eight points a vector, each lane keeping its point's distance in
// feature order, rounded to single after every term as the plain loop
// rounds it, so every value has the bits of chi2KernelBatchPlain. Call only
// when cpuHasAvx512() is true (simd_dispatch.h).
#pragma once

#include <cstdint>

namespace tess {
namespace avx512 {

// As avx2::chi2KernelBatch (avx2_chi2_single.h), same bits. Allocates
// nothing.
void chi2KernelBatch(const double* pivot, const double* const* points, int32_t count, int32_t m,
                     float gamma, double* out, const double* const* upcoming = nullptr,
                     int32_t upcomingCount = 0);

// As avx2::chi2KernelBatchBytes, same bits. Allocates nothing.
void chi2KernelBatchBytes(const double* pivot, const uint8_t* const* points, int32_t count,
                          int32_t m, float gamma, double* out,
                          const uint8_t* const* upcoming = nullptr, int32_t upcomingCount = 0);

}  // namespace avx512
}  // namespace tess
