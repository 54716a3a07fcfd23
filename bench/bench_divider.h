// The divider's limit, measured: independent chains of divisions on 256- and
// 512-bit registers (vdivpd, vdivps), the bound of every chi-squared loop
// (one division a term). Built for AVX-512; call only where the processor
// has it (its 256-bit divisions are the same instructions as AVX2's).
#pragma once

#include <cstdint>

#include "avx512_target.h"

namespace bench {

// Independent chains of divisions: enough to cover the divider's latency.
constexpr int kChains = 12;
constexpr int64_t kSteps = 4000000;

// The registers of the divider benchmark, as the compiler's vector types.
using Pd256 = double __attribute__((vector_size(32)));
using Pd512 = double __attribute__((vector_size(64)));
using Ps256 = float __attribute__((vector_size(32)));
using Ps512 = float __attribute__((vector_size(64)));

// x = c / x on every chain: the values alternate between two numbers, so
// nothing overflows or turns subnormal, and no division can be skipped.
// Returns a value of the chains, for the caller to keep.
template <class V>
TESS_AVX512 inline double divisions() {
    V x[kChains];
    for (int k = 0; k < kChains; ++k)
        x[k] = V{} + static_cast<decltype(x[0][0] + 0)>(1.0 + k * 1e-3);
    const V c = V{} + static_cast<decltype(x[0][0] + 0)>(1.7);
    for (int64_t s = 0; s < kSteps; ++s)
#pragma GCC unroll 12
        for (int k = 0; k < kChains; ++k) x[k] = c / x[k];
    V sum = x[0];
    for (int k = 1; k < kChains; ++k) sum = sum + x[k];
    return sum[0];
}

template <class V>
constexpr int lanesOf() {
    return static_cast<int>(sizeof(V) / sizeof(V{}[0]));
}

}  // namespace bench
