// Distances between two points of m features, each summed from 0.0 in
// increasing feature order. These plain loops are the reference arithmetic:
// every faster path must reproduce their bits. The features may be stored
// as uint8, float or double (input_types.h); each is widened to double, which
// is exact, before any arithmetic, so a point gives the bits of its float64
// copy.
#pragma once

#include <cstdint>

namespace tess {

// Chi-squared distance: the sum of (a_f - b_f)^2 / s_f with s_f = a_f + b_f,
// or 1.0 where that sum is exactly 0.0 (so 0 and 0 add 0, 1 and -1 add 4).
template <class A, class B>
double chi2Distance(const A* a, const B* b, int32_t m) {
    double d = 0.0;
    for (int32_t f = 0; f < m; ++f) {
        const double x = a[f];
        const double y = b[f];
        const double diff = x - y;
        double s = x + y;
        if (s == 0.0) s = 1.0;
        d = d + (diff * diff) / s;
    }
    return d;
}

// Squared Euclidean distance: the sum of (a_f - b_f) * (a_f - b_f).
template <class A, class B>
double squaredDistance(const A* a, const B* b, int32_t m) {
    double e = 0.0;
    for (int32_t f = 0; f < m; ++f) {
        const double diff = static_cast<double>(a[f]) - static_cast<double>(b[f]);
        e = e + diff * diff;
    }
    return e;
}

}  // namespace tess
