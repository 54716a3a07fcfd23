// The chi-squared kernel of the out-of-core factorisation, with its precision:
// the distance is kept in single precision, each term is added in double and
// the sum rounded back to single; the exponent (-gamma) x D is formed in
// single and widened to double before the C library's exp.
#pragma once

#include <cmath>
#include <cstdint>

#include "exp_cutoff.h"

namespace tess {

// The single-precision chi-squared distance of a and b (m values each): for
// f = 0..m-1, D = float(double(D) + (a_f - b_f)^2 / s_f), s_f = a_f + b_f or
// 1.0 where that sum is exactly 0.0. The plain reference every faster path
// must reproduce bit for bit.
inline float chi2DistanceSingle(const double* a, const double* b, int32_t m) {
    float d = 0.0f;
    for (int32_t f = 0; f < m; ++f) {
        const double diff = a[f] - b[f];
        const double q = diff * diff;
        double s = a[f] + b[f];
        if (s == 0.0) s = 1.0;
        d = static_cast<float>(static_cast<double>(d) + q / s);
    }
    return d;
}

// exp of (-gamma) x D formed in single precision, then widened: std::exp of a
// float would call the single-precision function and give other bits.
inline double chi2KernelOfDistance(float d, float gamma) {
    const float e = -gamma * d;
    return std::exp(static_cast<double>(e));
}

// The same value, except that an argument (-gamma) x D below kExpZeroBelow
// gives +0.0 without calling exp (expOrZero, exp_cutoff.h): the same bits,
// only the slow underflow path of exp is skipped. For the faster paths.
inline double chi2KernelOfDistanceShortcut(float d, float gamma) {
    return expOrZero(static_cast<double>(-gamma * d));
}

// The kernel value of a and b, plain.
inline double chi2KernelSingle(const double* a, const double* b, int32_t m, float gamma) {
    return chi2KernelOfDistance(chi2DistanceSingle(a, b, m), gamma);
}

// out[j] = chi2KernelSingle(pivot, points[j], m, gamma) for j = 0..count-1,
// one point at a time (the reference for chi2KernelBatch).
void chi2KernelBatchPlain(const double* pivot, const double* const* points, int32_t count,
                          int32_t m, float gamma, double* out);

// The same values as chi2KernelBatchPlain, bit for bit, eight points at a
// time in SSE2 (two lanes a vector, each lane its own sum in feature order):
// the path of processors without AVX2. Allocates nothing.
void chi2KernelBatchSse2(const double* pivot, const double* const* points, int32_t count, int32_t m,
                         float gamma, double* out);

// The same values as chi2KernelBatchPlain, bit for bit: the batch of
// the active path (simd_dispatch.h): avx512_chi2_single.h, avx2_chi2_single.h,
// or chi2KernelBatchSse2 on the plain path. upcoming[0..upcomingCount-1] are the points of the
// next call, fetched into the cache on the way by the vector batches (a hint,
// with no effect on the values). Reads pivot and the count points (m values
// each); writes out[0..count-1]; allocates nothing.
//
// NaN: where two different NaNs meet in an addition, which one is passed on
// follows the compiler's operand order, in the plain loop as in the vector
// ones; numbers read from descriptor files are finite, so the only NaN there
// is the one invalid operations give.
void chi2KernelBatch(const double* pivot, const double* const* points, int32_t count, int32_t m,
                     float gamma, double* out, const double* const* upcoming = nullptr,
                     int32_t upcomingCount = 0);

// The same values for points held as bytes (every value an integer from 0
// to 255): the bits of chi2KernelBatch on the points widened to doubles.
// The vector paths read the bytes and widen them in registers; the plain
// path widens each point into scratch (count x m doubles) first. Reads
// pivot and the count points; writes out[0..count-1] (and scratch on the
// plain path); allocates nothing.
// True when the active path's chi2KernelBatchBytes reads the bytes itself
// (the vector paths), so that a cache of bytes is read faster than one of
// doubles; false on the plain path, which widens them first.
bool chi2ReadsBytes();

void chi2KernelBatchBytes(const double* pivot, const uint8_t* const* points, int32_t count,
                          int32_t m, float gamma, double* out, double* scratch,
                          const uint8_t* const* upcoming = nullptr, int32_t upcomingCount = 0);

}  // namespace tess
