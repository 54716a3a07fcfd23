// The random pivot rule: the library's generator and draw against the
// sequential SplitMix64 and the prefix-sum draw of the test reference
// (pivot_reference.h), on hand-made residuals (zeros, negatives, NaN,
// infinities, subnormals); the draws' frequencies; and the factorisation of
// every path and kernel against the reference loop, bit for bit, with
// G G' on the pivot columns equal to the kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "avx2_icd.h"
#include "avx512_icd.h"
#include "icd.h"
#include "icd_plain.h"
#include "kernel_fixtures.h"
#include "pivot_reference.h"
#include "pivot_rule_runs.h"
#include "random_pivot.h"

namespace tess::test {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const double tiny = std::numeric_limits<double>::denorm_min();

const uint64_t kSeeds[] = {0, 1, 7, 123456789, 0xFFFFFFFFFFFFFFFFull};

TEST(RandomPivot, SplitMix64KnownOutputs) {
    // The first outputs of SplitMix64 started at 0.
    SplitMix64 reference(0);
    EXPECT_EQ(reference.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(reference.next(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(reference.next(), 0x06C45D188009454Full);
}

// u of iteration k is the unit of the (k + 1)-th sequential output, for
// seeds whose state wraps around 2^64 too.
TEST(RandomPivot, DrawIsTheSequentialOutput) {
    for (uint64_t seed : kSeeds) {
        SplitMix64 reference(seed);
        for (int32_t k = 0; k < 3000; ++k) {
            const double u = reference.nextUnit();
            ASSERT_TRUE(sameBits(tess::pivotDraw(seed, k), u)) << "seed " << seed << " k " << k;
            ASSERT_TRUE(u >= 0.0 && u < 1.0);
        }
    }
}

// The choice over hand-made residuals, for many draws: the library's rule
// (with the greedy fallback of the in-memory loop) against the reference.
TEST(RandomPivot, ChoiceMatchesTheReference) {
    const std::vector<std::vector<double>> tables = {
        {1.0, 1.0, 1.0, 1.0, 1.0},
        {0.0, -0.0, 0.25, -1.0, 0.5, nan, 0.25},
        {0.0, 0.0, 0.0},          // nothing to draw: greedy takes position k
        {-1.0, nan, -0.0},        // likewise
        {0.5, inf, 0.5},          // an infinite sum: greedy takes the infinity
        {tiny, 0.0, tiny, tiny},  // subnormal sums: u * S may round up to S
        {1e308, 1e308, 1e308},    // the sum overflows: greedy
        {1e-300, 1.0, 1e-300, 1e-17, 3.0, 1e-17},
        {0.0, 0.0, 0.0, 0.0, 2.0},
    };
    for (size_t c = 0; c < tables.size(); ++c) {
        const std::vector<double>& r = tables[c];
        const int32_t n = static_cast<int32_t>(r.size());
        for (uint64_t seed = 0; seed < 300; ++seed) {
            for (int32_t k = 0; k < n; ++k) {
                SCOPED_TRACE(testing::Message() << "table " << c << " seed " << seed << " k " << k);
                SplitMix64 draws(seed);
                for (int32_t skip = 0; skip < k; ++skip) draws.next();
                const int32_t drawn = referenceDraw(r, k, draws.nextUnit());
                ASSERT_EQ(tess::randomPivot(r.data(), k, n, seed), drawn);
                const int32_t want = drawn < 0 ? referenceGreedy(r, k) : drawn;
                ASSERT_EQ(tess::RandomPivot{seed}(r.data(), k, n, 0.0), want);
                if (drawn >= 0) {
                    ASSERT_GT(r[drawn], 0.0);
                }
            }
        }
    }
}

// Each position is drawn about in proportion to its residual, and a
// non-positive one never.
TEST(RandomPivot, FrequenciesFollowTheResiduals) {
    const std::vector<double> r = {1.0, 3.0, 0.0, -1.0, 4.0, nan};
    std::vector<int> count(r.size(), 0);
    const int draws = 40000;
    for (int i = 0; i < draws; ++i)
        ++count[tess::randomPivot(r.data(), 0, static_cast<int32_t>(r.size()), 5 + i)];
    EXPECT_EQ(count[2] + count[3] + count[5], 0);
    EXPECT_NEAR(count[0] / double(draws), 1.0 / 8.0, 0.01);
    EXPECT_NEAR(count[1] / double(draws), 3.0 / 8.0, 0.01);
    EXPECT_NEAR(count[4] / double(draws), 4.0 / 8.0, 0.01);
}

using RandomRun = RuleRun;

template <class Kernel>
RandomRun runPath(Path path, const Kernel& kernel, const Points& P, double tol, int32_t maxrank,
                  uint64_t seed) {
    return runRule(path, kernel, P, tol, maxrank, {tess::PivotKind::Random, seed});
}

class RandomPivotPaths : public ::testing::TestWithParam<Path> {
  protected:
    void SetUp() override {
        if (!scope_.available()) GTEST_SKIP() << scope_.missing();
    }

    // The path's factor against the reference loop with the same kernel.
    template <class Kernel>
    void check(const Kernel& kernel, const Points& P, double tol, int32_t maxrank, uint64_t seed) {
        SCOPED_TRACE(testing::Message()
                     << "tol " << tol << " maxrank " << maxrank << " seed " << seed);
        const RandomRun got = runPath(GetParam(), kernel, P, tol, maxrank, seed);
        const ReferenceFactor want =
            referenceFactor([&](int32_t a, int32_t b) { return kernel(P.point(a), P.point(b)); },
                            P.n, tol, maxrank, &seed);
        EXPECT_EQ(got.result.rank, want.rank);
        EXPECT_TRUE(sameBits(got.result.ratio, want.ratio, Nans::AnyNan)) << "ratio";
        EXPECT_EQ(got.order, want.order);
        EXPECT_TRUE(sameBits(got.G, want.G, Nans::AnyNan)) << "G";
    }

    PathScope scope_{GetParam()};
};

TEST_P(RandomPivotPaths, MatchesTheReferenceLoop) {
    forEachRuleCase(40, [&](const Points& P, double gamma) {
        const int32_t m = P.m, n = P.n;
        for (uint64_t seed : kSeeds) {
            // To the end past the zero and negative residuals; on maxrank;
            // on the tolerance.
            check(tess::Chi2Kernel{gamma, m}, P, -1.0, n + 1, seed);
            check(tess::Chi2Kernel{gamma, m}, P, 0.0, 7, seed);
            check(tess::Chi2Kernel{gamma, m}, P, 0.3 * n, n, seed);
            check(tess::RbfKernel{gamma / 64.0, m}, P, -1.0, n, seed);
            check(tess::PairKernel{gamma, m, m / 2}, P, 0.0, n, seed);
        }
    });
}

// G G' equals the kernel on the pivot columns, to rounding.
TEST_P(RandomPivotPaths, ReproducesTheKernelOnThePivotColumns) {
    const Points P = makePoints(Mix::Sift, 32, 400, 9);
    const tess::Chi2Kernel chi2{1.0 / meanChi2Distance(P, 50), P.m};
    const int32_t rank = 60;
    for (uint64_t seed : kSeeds) {
        const RandomRun f = runPath(GetParam(), chi2, P, 0.0, rank, seed);
        ASSERT_EQ(f.result.rank, rank);
        EXPECT_LT(worstOnPivotColumns(f, chi2, P, rank), 1e-10) << "seed " << seed;
    }
}

// The same data, greedy and random: the rule changes the pivots.
TEST(RandomPivot, DiffersFromGreedy) {
    const Points P = makePoints(Mix::Sift, 16, 200, 3);
    const tess::Chi2Kernel chi2{1.0 / meanChi2Distance(P, 50), P.m};
    const RandomRun random = runPath(Path::Dispatched, chi2, P, 0.0, 20, 0);
    std::vector<double> G(static_cast<size_t>(P.n) * 20, 0.0);
    std::vector<int32_t> order(static_cast<size_t>(P.n));
    tess::icdFactor(chi2, P.data(), P.n, 0.0, 20, G.data(), order.data());
    EXPECT_NE(random.order, order);
}

INSTANTIATE_TEST_SUITE_P(, RandomPivotPaths,
                         ::testing::Values(Path::Avx2, Path::Avx512, Path::Dispatched), pathName);

}  // namespace
}  // namespace tess::test
