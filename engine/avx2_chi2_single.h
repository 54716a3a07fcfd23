// The AVX2 twin of the engine's single-precision chi-squared kernel batch.
// Each lane of a vector holds one point and keeps that point's own distance
// in feature order, rounded to single after every term as the plain loop
// rounds it, so every value has the bits of chi2KernelBatchPlain. Call only
// when cpuHasAvx2() is true (simd_dispatch.h).
#pragma once

#include <cstdint>

namespace tess {
namespace avx2 {

// out[j] = chi2KernelSingle(pivot, points[j], m, gamma) for j = 0..count-1,
// bit for bit. Reads pivot and the count points (m values each); writes
// out[0..count-1]; allocates nothing. upcoming[0..upcomingCount-1] (may be
// null) are fetched into the cache on the way, for the caller's next call.
void chi2KernelBatch(const double* pivot, const double* const* points, int32_t count, int32_t m,
                     float gamma, double* out, const double* const* upcoming = nullptr,
                     int32_t upcomingCount = 0);

// The same values for points held as bytes (each value an integer 0..255),
// widened in registers: the bits of chi2KernelBatch on the widened points.
void chi2KernelBatchBytes(const double* pivot, const uint8_t* const* points, int32_t count,
                          int32_t m, float gamma, double* out,
                          const uint8_t* const* upcoming = nullptr, int32_t upcomingCount = 0);

}  // namespace avx2
}  // namespace tess
