// A kernel parameter chosen from the data: the usual heuristic for
// chi-squared kernels on histograms, defined exactly so that every front end
// gets the same value.
#pragma once

#include <cstdint>

namespace tess {

// Points sampled by autoGamma: the first min(n, kAutoGammaSample).
constexpr int32_t kAutoGammaSample = 1000;

// gamma = 1 / (mean chi-squared distance over the pairs i < j of the first
// s = min(n, 1000) points of X), X holding n points of m values, point-major.
// The distances (chi2Distance, double) are summed from 0.0 in pair order (i
// increasing, then j increasing), the sum is divided by s (s - 1) / 2, 1.0 is
// divided by that mean and the quotient is rounded once to single precision.
// The distances are computed on teamSize() threads; the value is the same on
// any. Reads X; allocates the s (s - 1) / 2 distances (4 MB at most). Throws
// std::invalid_argument when n < 2, or
// when the mean is not a positive finite number or the rounded gamma is not
// finite (all sampled points equal, NaN or infinite values).
float autoGamma(const double* X, int32_t n, int32_t m);
// As autoGamma on points held as uint8 or float: the bits of their float64
// copy.
float autoGamma(const uint8_t* X, int32_t n, int32_t m);
float autoGamma(const float* X, int32_t n, int32_t m);

}  // namespace tess
