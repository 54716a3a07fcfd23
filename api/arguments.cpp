/*
 * Argument checks that throw before any value is used, and the translation of pivot settings. The
 * order of calls matters: checkHistogramValues multiplies n by m and reads X as it stands, so
 * pointCount and checkPoints must have passed first. pivotSettings checks nothing.
 */
#include "arguments.h"

#include <cmath>
#include <stdexcept>

namespace tess::api {

int32_t pointCount(int64_t count, const char* name, int64_t least) {
    // Compared in 64 bits, before the cast: 2147483648 is refused here instead of wrapping to a
    // negative int32_t.
    if (count < least || count > INT32_MAX)
        throw std::invalid_argument(std::string(name) + " must be from " + std::to_string(least) +
                                    " to 2147483647, got " + std::to_string(count));
    return static_cast<int32_t>(count);
}

void checkPoints(const double* X, int64_t n, int32_t m, const char* name) {
    if (m < 0)
        throw std::invalid_argument("the feature size of " + std::string(name) +
                                    " must not be negative, got " + std::to_string(m));
    if (X == nullptr && n > 0 && m > 0) throw std::invalid_argument(std::string(name) + " is null");
}

void checkFactorSettings(const FactorSettings& settings) {
    if (settings.maxRank < 0)
        throw std::invalid_argument("maxRank must not be negative, got " +
                                    std::to_string(settings.maxRank));
    if (std::isnan(settings.tol)) throw std::invalid_argument("tol must not be NaN");
}

PivotSettings pivotSettings(PivotRule rule, uint64_t seed) {
    PivotSettings pivot;
    pivot.kind = rule == PivotRule::Random ? PivotKind::Random : PivotKind::Greedy;
    pivot.seed = seed;
    return pivot;
}

void checkHistogramValues(const double* X, int64_t n, int32_t m, const char* caller) {
    const int64_t size = n * m;
    for (int64_t k = 0; k < size; ++k) {
        const double v = X[k];
        if (std::isfinite(v) && v >= 0.0) continue;
        // k splits back into point and feature by the row-major layout: with m = 3, k = 7 is point
        // 2, feature 1. What is neither NaN nor infinite here is below 0; -0.0 has passed, as it
        // equals 0.
        throw std::invalid_argument(std::string(caller) + ": point " + std::to_string(k / m) +
                                    ", feature " + std::to_string(k % m) + " is " +
                                    (std::isnan(v)   ? "NaN"
                                     : std::isinf(v) ? "infinite"
                                                     : "negative") +
                                    "; the chi-squared map takes finite non-negative values");
    }
}

}  // namespace tess::api
