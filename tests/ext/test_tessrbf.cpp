// tessrbf through the in-process host: the Gaussian kernel inside the
// factorisation.
#include <gtest/gtest.h>

#include <cmath>

#include "ext_support.h"

namespace tess::test {
namespace {

TEST(Tessrbf, KernelValues) {
    // Point 1 differs from point 0 by 1 and 2 (E = 5); point 2 by 1 - -1 = 2
    // in one feature (E = 4); point 3 by 1 (E = 1).
    const Points X{3, 4, {0, 0, 7, 1, 2, 7, 2, 0, 7, 0, 0, 8}};
    const Factor f = factor("tessrbf", X, 0.3, 0.0, 1);
    ASSERT_EQ(f.rows, 4u);
    EXPECT_EQ(f.g(1, 0), std::exp(-0.3 * 5.0));
    EXPECT_EQ(f.g(2, 0), std::exp(-0.3 * 4.0));
    EXPECT_EQ(f.g(3, 0), std::exp(-0.3));

    const Points negative{1, 2, {1, -1}};
    EXPECT_EQ(factor("tessrbf", negative, 0.25, 0.0, 1).g(1, 0), std::exp(-0.25 * 4.0));
}

TEST(Tessrbf, GammaZeroStopsAtRankOne) {
    const Factor f = factor("tessrbf", siftLike(8, 6, 4), 0.0, 0.0, 6);
    EXPECT_EQ(f.rank, 1.0);
    EXPECT_EQ(f.ratio, 0.0);
    for (size_t j = 0; j < 6; ++j) EXPECT_EQ(f.g(j, 0), 1.0);
}

}  // namespace
}  // namespace tess::test
