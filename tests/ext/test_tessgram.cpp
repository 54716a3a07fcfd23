// tessgram through the in-process host.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ext_support.h"

namespace tess::test {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// K (n x n) against the definition, bit for bit: diagonal 1.0, both
// triangles the reference kernel of the pair.
void expectDefinition(const Points& X, double gamma, const std::vector<double>& K) {
    const size_t n = static_cast<size_t>(X.n);
    ASSERT_EQ(K.size(), n * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            const double expected =
                i == j ? 1.0
                       : chi2Reference(X.point(static_cast<int32_t>(i)),
                                       X.point(static_cast<int32_t>(j)), 0, X.m, gamma);
            ASSERT_TRUE(sameBits(K[j * n + i], expected)) << i << "," << j;
        }
}

TEST(Tessgram, EdgeCases) {
    struct Case {
        const char* name;
        Points X;
        double gamma;
    };
    const std::vector<Case> cases = {
        {"no points", Points{4, 0, {}}, 0.5},
        {"one point", Points{3, 1, {1, 2, 3}}, 0.5},
        {"no features", Points{0, 3, {}}, 0.5},
        {"gamma 0", siftLike(8, 5, 1), 0.0},
        {"zero-sum pairs", Points{2, 3, {0, 1, 0, -1, 0, 3}}, 0.5},
        {"SIFT-like", siftLike(32, 17, 2), 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectDefinition(c.X, c.gamma, gram(c.X, c.gamma));
    }
    // Spot values that the definition gives in closed form.
    const std::vector<double> K = gram(cases[4].X, 0.5);
    EXPECT_EQ(K[1], std::exp(-0.5 * 4.0));  // 0 and 0 add 0, 1 and -1 add 4
    for (double v : gram(cases[2].X, 0.5)) EXPECT_EQ(v, 1.0);
    for (double v : gram(cases[3].X, 0.0)) EXPECT_EQ(v, 1.0);
}

TEST(Tessgram, NanFeatureGivesNanRowAndColumnButUnitDiagonal) {
    Points X = siftLike(5, 4, 9);
    X.X[2 * 5 + 3] = nan;  // point 2, feature 3
    const std::vector<double> K = gram(X, 0.5);
    ASSERT_EQ(K.size(), 16u);
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j) {
            const double v = K[j * 4 + i];
            if (i == j)
                EXPECT_EQ(v, 1.0);
            else if (i == 2 || j == 2)
                EXPECT_TRUE(std::isnan(v)) << i << "," << j;
            else
                EXPECT_FALSE(std::isnan(v)) << i << "," << j;
        }
}

TEST(Tessgram, ExactlySymmetricWithUnitDiagonal) {
    // Negative and fractional values too: the triangles must agree in every bit.
    Points X = siftLike(24, 40, 5);
    for (size_t k = 0; k < X.X.size(); k += 7) X.X[k] = -X.X[k] * 0.37;
    const std::vector<double> K = gram(X, 0.05);
    ASSERT_EQ(K.size(), 1600u);
    for (size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(K[i * 40 + i], 1.0);
        for (size_t j = 0; j < i; ++j) ASSERT_TRUE(sameBits(K[j * 40 + i], K[i * 40 + j]));
    }
}

}  // namespace
}  // namespace tess::test
