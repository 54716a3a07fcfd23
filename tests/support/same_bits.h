// The one bit-for-bit comparison of the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace tess::test {

// How NaNs compare. Exact: like every other value, by their bits (sign and
// payload included). AnyNan: any NaN matches any NaN. Where two NaNs meet
// in a sum or product, which of them is passed on depends on the operand
// order the compiler picks for that commutative operation (in the plain
// loops as well), so a comparison of two paths through the same arithmetic
// cannot ask for the payload.
enum class Nans { Exact, AnyNan };

// Success when a[0..count-1] and b[0..count-1] hold identical bits (signed
// zeros told apart); otherwise names the first index that differs with both
// values in hexadecimal.
::testing::AssertionResult sameBits(const double* a, const double* b, size_t count,
                                    Nans nans = Nans::Exact);
// The same for two arrays, which also must have the same length.
::testing::AssertionResult sameBits(const std::vector<double>& a, const std::vector<double>& b,
                                    Nans nans = Nans::Exact);
// The same for two values.
::testing::AssertionResult sameBits(double a, double b, Nans nans = Nans::Exact);

}  // namespace tess::test
