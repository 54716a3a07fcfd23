// The single-precision chi-squared kernel, and its batched form against the
// plain one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "chi2_single.h"

namespace tess::test {
namespace {

TEST(Chi2Single, DistanceTerms) {
    struct Case {
        std::vector<double> a, b;
        float want;
    };
    const std::vector<Case> cases = {
        {{0, 0, 1}, {0, 0, 3}, 1.0f},  // 0 and 0 add 0 / 1.0
        {{1, -1}, {-1, 1}, 8.0f},      // sums of exactly 0 divide by 1.0
        {{2.5}, {2.5}, 0.0f},          // identical points
        {{-0.0}, {0.0}, 0.0f},         // -0 + 0 is 0 as well
        {{1, 1}, {0, 0}, 2.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chi2DistanceSingle(c.a.data(), c.b.data(), static_cast<int32_t>(c.a.size())),
                  c.want);
    }
    // The sum is rounded to single after every term: summed in double and
    // rounded once, these three terms give 0.9666666388511658 instead.
    const double a[3] = {0.2, 0.3, 1.1}, b[3] = {0.1, 0.1, 0.1};
    EXPECT_EQ(chi2DistanceSingle(a, b, 3), 0.9666666984558105f);
}

TEST(Chi2Single, ExponentFormedInSingle) {
    const float d = 0.3f, gamma = 0.7f;
    const float e = -gamma * d;
    EXPECT_EQ(chi2KernelOfDistance(d, gamma), std::exp(static_cast<double>(e)));
    EXPECT_EQ(chi2KernelOfDistance(0.0f, gamma), 1.0);
}

// The bits of v; every NaN counts as one value, since which of two NaN
// operands an addition passes on follows the compiler's operand order.
uint64_t bits(double v) {
    if (std::isnan(v)) return 0x7ff8000000000000ull;
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// Zeros, sign pairs that sum to 0, negatives, huge and tiny values, NaN and
// infinities; batches of every length up to 40 so that every tail is taken.
TEST(Chi2Single, BatchMatchesPlainBitForBit) {
    std::mt19937_64 rng(7);
    const double special[] = {0.0,
                              -0.0,
                              1.0,
                              -1.0,
                              1e300,
                              -1e300,
                              4.9e-324,
                              1e-310,
                              std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(),
                              255.0,
                              3.0};
    auto value = [&]() {
        const uint64_t r = rng();
        if (r % 5 == 0) return special[(r >> 8) % (sizeof special / sizeof special[0])];
        if (r % 5 == 1) return 0.0;
        return static_cast<double>(static_cast<int64_t>(r >> 12) % 2000001 - 1000000) / 4096.0;
    };
    for (const int32_t m : {1, 7, 128}) {
        std::vector<double> pivot(m);
        for (auto& v : pivot) v = value();
        std::vector<std::vector<double>> points(40, std::vector<double>(m));
        std::vector<const double*> ptrs;
        for (auto& p : points) {
            for (int32_t f = 0; f < m; ++f) p[f] = rng() % 4 == 0 ? -pivot[f] : value();
            ptrs.push_back(p.data());
        }
        for (int32_t count = 0; count <= 40; ++count) {
            std::vector<double> fast(count), plain(count);
            chi2KernelBatch(pivot.data(), ptrs.data(), count, m, 0.5f, fast.data());
            chi2KernelBatchPlain(pivot.data(), ptrs.data(), count, m, 0.5f, plain.data());
            for (int32_t j = 0; j < count; ++j)
                ASSERT_EQ(bits(fast[j]), bits(plain[j]))
                    << "m " << m << " count " << count << " j " << j;
        }
    }
}

}  // namespace
}  // namespace tess::test
