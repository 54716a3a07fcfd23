// The exp shortcut of the faster kernel paths.
#pragma once

#include <cmath>

namespace tess {

// Below this argument exp underflows to exactly +0.0 in round-to-nearest
// (it does from about -745.13 on), so a faster path may write +0.0 there
// without calling exp and skip its slow underflow branch.
constexpr double kExpZeroBelow = -746.0;

// exp(arg), except that an argument below kExpZeroBelow gives +0.0 without
// calling exp: the same bits as std::exp. NaN is passed on to exp (the
// comparison is false for it). Allocates nothing.
inline double expOrZero(double arg) {
    return arg < kExpZeroBelow ? 0.0 : std::exp(arg);
}

}  // namespace tess
