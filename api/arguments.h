// The argument checks of the public functions: each names the argument at
// fault in a std::invalid_argument, before the core sees a value it would
// read out of bounds with.
#pragma once

#include <cstdint>
#include <string>

#include "pivot_settings.h"
#include "tess/settings.hpp"

namespace tess::api {

// count as the core's 32-bit point count. Throws std::invalid_argument
// naming `name` when count is below `least` or above 2^31 - 1.
int32_t pointCount(int64_t count, const char* name, int64_t least = 0);

// Throws std::invalid_argument when m is below 0, or when X is null while
// the n points of m values are not empty.
void checkPoints(const double* X, int64_t n, int32_t m, const char* name);

// Throws std::invalid_argument when settings.maxRank is below 0 or
// settings.tol is NaN.
void checkFactorSettings(const FactorSettings& settings);

// The core's pivot settings of a public rule and seed.
PivotSettings pivotSettings(PivotRule rule, uint64_t seed);

// The point and feature of the first value of X (n points of m values) that
// is negative, NaN or infinite, in a std::invalid_argument that names
// `caller`; returns when there is none.
void checkHistogramValues(const double* X, int64_t n, int32_t m, const char* caller);

}  // namespace tess::api
