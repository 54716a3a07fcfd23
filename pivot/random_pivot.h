// The random pivot rule (randomly pivoted Cholesky): the pivot of iteration
// k is drawn among positions k..n-1 with probability proportional to its
// residual, from a draw that depends only on the seed and k. Written once
// for both engines; the arithmetic below is the whole definition, so that
// any language can reproduce the choice:
//
//   z = SplitMix64 output for the state seed + (k + 1) * 0x9E3779B97F4A7C15
//       (mod 2^64), that is the (k + 1)-th output of a SplitMix64 generator
//       started at seed;
//   u = (z >> 11) * 2^-53, a double in [0, 1) (exact);
//   S = the sum, from 0.0 in double and in position order, of the residuals
//       of positions k..n-1 that are above 0.0;
//   t = u * S, one double multiplication;
//   the pivot is the first position j whose running sum (the same sum as S,
//   stopped after position j) is strictly above t, among the positions whose
//   residual is above 0.0. When no running sum exceeds t (only when u * S
//   rounds up to S, which takes an S in the subnormal range) it is the last
//   position with a residual above 0.0. When S is not above 0.0 or not finite
//   there is no draw: the engine's greedy rule decides.
//
// Residuals that are 0.0, negative or NaN are never drawn.
#pragma once

#include <cmath>
#include <cstdint>

namespace tess {

// The increment of SplitMix64's state (2^64 over the golden ratio, odd).
constexpr uint64_t kSplitMix64Increment = 0x9E3779B97F4A7C15ull;

// SplitMix64's output for state x: its finaliser, the bits of x mixed.
constexpr uint64_t splitMix64Mix(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// u of iteration k for seed, in [0, 1): the top 53 bits of the (k + 1)-th
// SplitMix64 output from seed, times 2^-53. Allocates nothing.
inline double pivotDraw(uint64_t seed, int32_t k) {
    const uint64_t state = seed + (static_cast<uint64_t>(k) + 1) * kSplitMix64Increment;
    return static_cast<double>(splitMix64Mix(state) >> 11) * 0x1.0p-53;
}

// The random rule's pivot among positions [k, end) of residual (k is the
// iteration, the first position not yet a pivot), or -1 when S is not above
// 0.0 or not finite (the caller's greedy rule decides then). Reads
// residual[k..end) twice, in position order; allocates nothing. The result
// is a function of those values, the seed and k alone, so it may run after
// any parallel computation of the residuals.
inline int32_t randomPivot(const double* residual, int32_t k, int32_t end, uint64_t seed) {
    double S = 0.0;
    for (int32_t j = k; j < end; ++j)
        if (residual[j] > 0.0) S = S + residual[j];
    if (!(S > 0.0) || !std::isfinite(S)) return -1;
    const double t = pivotDraw(seed, k) * S;
    double running = 0.0;
    int32_t last = -1;
    for (int32_t j = k; j < end; ++j) {
        if (!(residual[j] > 0.0)) continue;
        running = running + residual[j];
        if (running > t) return j;
        last = j;
    }
    return last;
}

}  // namespace tess
