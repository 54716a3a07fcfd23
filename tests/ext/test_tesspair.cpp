// tesspair through the in-process host: the two-block kernel and its split
// index.
#include <gtest/gtest.h>

#include <cmath>

#include "ext_support.h"

namespace tess::test {
namespace {

// With one block empty the kernel is 0.5 * (1 + k) with k the chi-squared
// kernel over all features: never below 0.5, even where k underflows.
TEST(Tesspair, EmptyBlockAtEitherEnd) {
    const Points X = siftLike(12, 8, 6);
    for (double split : {0.0, 12.0}) {
        SCOPED_TRACE(split);
        const Factor f = factor("tesspair", X, 0.05, 0.0, 1, {split});
        ASSERT_EQ(f.rows, 8u);
        for (size_t j = 1; j < 8; ++j) {
            const int32_t p = static_cast<int32_t>(f.P[j]) - 1;
            const double k = chi2Reference(X.point(0), X.point(p), 0, 12, 0.05);
            EXPECT_EQ(f.g(j, 0), 0.5 * (1.0 + k));
            EXPECT_GE(f.g(j, 0), 0.5);
        }
    }
}

// Points made of two identical halves: the kernel is the chi-squared kernel
// of one half, so the whole factorisation equals tessfact's on the halves.
TEST(Tesspair, IdenticalHalvesEqualTheKernelOfOneHalf) {
    const Points half = siftLike(10, 12, 8);
    Points doubled{20, 12, {}};
    for (int32_t i = 0; i < 12; ++i)
        for (int copy = 0; copy < 2; ++copy)
            doubled.X.insert(doubled.X.end(), half.point(i), half.point(i) + 10);
    const Factor pair = factor("tesspair", doubled, 0.01, 0.0, 12, {10});
    const Factor fact = factor("tessfact", half, 0.01, 0.0, 12);
    EXPECT_TRUE(sameBits(pair.G, fact.G));
    EXPECT_EQ(pair.P, fact.P);
    EXPECT_EQ(pair.rank, fact.rank);
    EXPECT_TRUE(sameBits(pair.ratio, fact.ratio));
}

TEST(Tesspair, NoFeaturesWithSplitZero) {
    const Factor f = factor("tesspair", Points{0, 5, {}}, 0.5, 0.0, 5, {0});
    EXPECT_EQ(f.rank, 1.0);
    EXPECT_EQ(f.ratio, 0.0);
    for (size_t j = 0; j < 5; ++j) EXPECT_EQ(f.g(j, 0), 1.0);
}

TEST(Tesspair, SplitIsTruncatedTowardZero) {
    const Points X = siftLike(8, 10, 10);
    const Factor at37 = factor("tesspair", X, 0.05, 0.0, 10, {3.7});
    const Factor at3 = factor("tesspair", X, 0.05, 0.0, 10, {3.0});
    const Factor at4 = factor("tesspair", X, 0.05, 0.0, 10, {4.0});
    EXPECT_TRUE(sameBits(at37.G, at3.G));
    EXPECT_FALSE(sameBits(at37.G, at4.G));
    // -0.5 truncates to 0, a valid split.
    EXPECT_TRUE(sameBits(factor("tesspair", X, 0.05, 0.0, 10, {-0.5}).G,
                         factor("tesspair", X, 0.05, 0.0, 10, {0.0}).G));
}

}  // namespace
}  // namespace tess::test
