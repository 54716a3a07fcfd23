// The automatic gamma against its definition, computed here with a loop of
// the test's own, on every thread count, and its errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "auto_gamma.h"
#include "kernel_fixtures.h"
#include "thread_scope.h"

namespace tess::test {
namespace {

// 1 / mean distance over the pairs i < j of the first min(n, 1000) points,
// each distance its own loop over the features, rounded to single at the end.
float definedGamma(const Points& P) {
    const int32_t s = P.n < 1000 ? P.n : 1000;
    double sum = 0.0;
    for (int32_t i = 0; i < s; ++i) {
        for (int32_t j = i + 1; j < s; ++j) {
            double d = 0.0;
            for (int32_t f = 0; f < P.m; ++f) {
                const double a = P.X[static_cast<size_t>(i) * P.m + f];
                const double b = P.X[static_cast<size_t>(j) * P.m + f];
                const double s2 = a + b == 0.0 ? 1.0 : a + b;
                d = d + (a - b) * (a - b) / s2;
            }
            sum = sum + d;
        }
    }
    return static_cast<float>(1.0 / (sum / (s * (s - 1.0) / 2.0)));
}

TEST(AutoGamma, FollowsItsDefinition) {
    struct Case {
        Mix mix;
        int32_t m;
        int32_t n;
    };
    const Case cases[] = {{Mix::Sift, 128, 2},     {Mix::Sift, 128, 37},  {Mix::Real, 5, 300},
                          {Mix::Sift, 16, 999},    {Mix::Sift, 16, 1000}, {Mix::Sift, 16, 1001},
                          {Mix::Duplicates, 8, 40}};
    uint64_t seed = 3;
    for (const Case& c : cases) {
        const Points P = makePoints(c.mix, c.m, c.n, seed++);
        const float want = definedGamma(P);
        for (const int threads : threadCountsUnderTest()) {
            const ThreadScope scope(threads);
            SCOPED_TRACE(testing::Message() << mixName(c.mix) << " m=" << c.m << " n=" << c.n
                                            << ", " << threads << " threads");
            EXPECT_EQ(tess::autoGamma(P.data(), P.n, P.m), want);
        }
    }
}

// Points after the first 1000 take no part.
TEST(AutoGamma, SamplesTheFirstThousandPoints) {
    Points P = makePoints(Mix::Sift, 8, 1200, 11);
    const float before = tess::autoGamma(P.data(), P.n, P.m);
    for (size_t v = 1000 * 8; v < P.X.size(); ++v) P.X[v] = 255.0 - P.X[v];
    EXPECT_EQ(tess::autoGamma(P.data(), P.n, P.m), before);
    P.X[3] += 1.0;
    EXPECT_NE(tess::autoGamma(P.data(), P.n, P.m), before);
}

TEST(AutoGamma, RejectsSamplesWithoutAPositiveFiniteMean) {
    const std::vector<double> one = {1.0, 2.0};
    EXPECT_THROW(tess::autoGamma(one.data(), 1, 2), std::invalid_argument);
    EXPECT_THROW(tess::autoGamma(one.data(), 0, 2), std::invalid_argument);
    const std::vector<double> equal = {1.0, 2.0, 1.0, 2.0, 1.0, 2.0};
    EXPECT_THROW(tess::autoGamma(equal.data(), 3, 2), std::invalid_argument);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> withNan = {1.0, nan, 3.0, 4.0};
    EXPECT_THROW(tess::autoGamma(withNan.data(), 2, 2), std::invalid_argument);
}

}  // namespace
}  // namespace tess::test
