/*
 * Compares doubles by their stored bytes and reports the first index that differs. The vector and
 * single-value forms both end in the pointer form.
 */
#include "same_bits.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tess::test {

::testing::AssertionResult sameBits(const double* a, const double* b, size_t count, Nans nans) {
    for (size_t i = 0; i < count; ++i) {
        if (nans == Nans::AnyNan && std::isnan(a[i]) && std::isnan(b[i])) continue;
        // The == operator would not do: it takes 0.0 and -0.0 as equal and a NaN as different from
        // itself.
        if (std::memcmp(a + i, b + i, sizeof(double)) != 0) {
            uint64_t ua, ub;
            std::memcpy(&ua, a + i, sizeof ua);
            std::memcpy(&ub, b + i, sizeof ub);
            char text[160];
            // %a shows the exact value, and the raw bits also tell NaN payloads apart.
            std::snprintf(text, sizeof text,
                          "index %zu: %a (0x%016" PRIx64 ") vs %a (0x%016" PRIx64 ")", i, a[i], ua,
                          b[i], ub);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameBits(const std::vector<double>& a, const std::vector<double>& b,
                                    Nans nans) {
    // Checked first, because the pointer form reads a.size() values from both arrays.
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    return sameBits(a.data(), b.data(), a.size(), nans);
}

::testing::AssertionResult sameBits(double a, double b, Nans nans) {
    return sameBits(&a, &b, 1, nans);
}

}  // namespace tess::test
