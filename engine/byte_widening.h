// The widening of a cached point's bytes into doubles (every value an integer
// from 0 to 255, so each conversion is exact), on the active path
// (simd_dispatch.h). All paths give the same values.
#pragma once

#include <cstdint>

namespace tess {

// out[f] = bytes[f] for f = 0..M-1. Reads M bytes, writes M doubles;
// allocates nothing.
void widenBytes(const uint8_t* bytes, int32_t M, double* out);

// The plain loop: one table load a value.
void widenBytesPlain(const uint8_t* bytes, int32_t M, double* out);

namespace avx2 {
// widenBytes with AVX2, eight values a step. Call only when cpuHasAvx2().
void widenBytes(const uint8_t* bytes, int32_t M, double* out);
}  // namespace avx2

namespace avx512 {
// widenBytes with AVX-512, sixteen values a step. Call only when
// cpuHasAvx512().
void widenBytes(const uint8_t* bytes, int32_t M, double* out);
}  // namespace avx512

}  // namespace tess
