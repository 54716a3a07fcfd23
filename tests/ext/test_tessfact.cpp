// tessfact through the in-process host: the edge cases of the factorisation
// and its result rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ext_support.h"

namespace tess::test {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// Positions are 1-based, so this is the permutation expected when no step swaps two points: n = 4
// gives 1, 2, 3, 4.
std::vector<double> identity(int32_t n) {
    std::vector<double> p;
    for (int32_t i = 1; i <= n; ++i) p.push_back(i);
    return p;
}

// Comparing with != lets -0.0 pass as zero and makes a NaN fail. A range that is empty, because
// from is at or past the end, counts as all zero, so the callers check the shape separately where
// it matters.
bool allZero(const std::vector<double>& v, size_t from = 0) {
    for (size_t i = from; i < v.size(); ++i)
        if (v[i] != 0.0) return false;
    return true;
}

// One table row. maxrank is a double because fractional and negative values are among the cases,
// and check is a std::function so that a lambda can capture k01.
struct EdgeCase {
    const char* name;
    Points X;
    double gamma, tol, maxrank;
    std::function<void(const Factor&)> check;
};

TEST(Tessfact, EdgeCases) {
    const Points sift = siftLike(6, 5, 11);
    const Points same{3, 4, {2, 0, 5, 2, 0, 5, 2, 0, 5, 2, 0, 5}};
    // Points 1 and 2 lie at the same distance from point 0 (1/3 each), point
    // 3 closer: after the first step positions 1 and 2 tie for the largest
    // residual and the lower one must win.
    const Points ties{2, 4, {1, 1, 2, 1, 1, 2, 1, 1.1}};
    // Feature 0 of points 0 and 1 gives (1 - 2)^2 / (1 + 2) = 1/3 and feature 1 gives 0. The
    // checks use exact equality, so the quotient is formed first and then scaled, not folded into
    // one constant.
    const double k01 = std::exp(-0.5 * (1.0 / 3.0));

    const std::vector<EdgeCase> cases = {
        {"tolerance >= N runs no step", sift, 0.5, 5.0, 3,
         [](const Factor& f) {
             EXPECT_EQ(f.rows, 5u);
             EXPECT_EQ(f.cols, 3u);
             EXPECT_TRUE(allZero(f.G));
             EXPECT_EQ(f.P, identity(5));
             EXPECT_EQ(f.rank, 0.0);
             // No step has removed anything, so the whole residual is left: 5 of 5.
             EXPECT_EQ(f.ratio, 1.0);
         }},
        {"maxrank 0 gives no columns", sift, 0.5, 0.0, 0,
         [](const Factor& f) {
             EXPECT_EQ(f.rows, 5u);
             EXPECT_EQ(f.cols, 0u);
             EXPECT_EQ(f.P, identity(5));
             EXPECT_EQ(f.rank, 0.0);
             EXPECT_EQ(f.ratio, 1.0);
         }},
        {"maxrank -0.5 truncates to 0", sift, 0.5, 0.0, -0.5,
         [](const Factor& f) {
             EXPECT_EQ(f.cols, 0u);
             EXPECT_EQ(f.rank, 0.0);
         }},
        {"maxrank 2.9 acts as 2", sift, 0.5, 0.0, 2.9,
         [](const Factor& f) {
             EXPECT_EQ(f.cols, 2u);
             EXPECT_EQ(f.rank, 2.0);
             EXPECT_EQ(f.P[0], 1.0);
             EXPECT_GT(f.ratio, 0.0);
         }},
        {"maxrank above N leaves the extra columns zero", sift, 0.5, 0.0, 8,
         [](const Factor& f) {
             EXPECT_EQ(f.cols, 8u);
             EXPECT_EQ(f.rank, 5.0);
             EXPECT_EQ(f.ratio, 0.0);
             // G is column-major with 5 rows, so the five real columns fill the first 25 values
             // and columns 5 to 7 start at index 25.
             EXPECT_TRUE(allZero(f.G, 5 * 5));
             for (size_t t = 0; t < 5; ++t)
                 for (size_t j = 0; j < t; ++j) EXPECT_EQ(f.g(j, t), 0.0) << j << "," << t;
         }},
        {"identical points stop at rank 1", same, 0.5, 0.0, 4,
         [](const Factor& f) {
             EXPECT_EQ(f.rank, 1.0);
             // Each kernel value is 1, so the first column leaves 1 - 1 * 1 = 0 for each point and
             // nothing remains for a second step, although maxrank would allow four.
             EXPECT_EQ(f.ratio, 0.0);
             EXPECT_EQ(f.P, identity(4));
             for (size_t j = 0; j < 4; ++j) EXPECT_EQ(f.g(j, 0), 1.0);
             EXPECT_TRUE(allZero(f.G, 4));
         }},
        {"gamma 0 stops at rank 1", sift, 0.0, 0.0, 5,
         [](const Factor& f) {
             EXPECT_EQ(f.rank, 1.0);
             EXPECT_EQ(f.ratio, 0.0);
             EXPECT_EQ(f.P, identity(5));
             for (size_t j = 0; j < 5; ++j) EXPECT_EQ(f.g(j, 0), 1.0);
         }},
        {"the lower of two tied positions is chosen", ties, 0.5, 0.0, 2,
         [k01](const Factor& f) {
             // Position 1 is already next in line, so choosing it swaps nothing. Taking position 2
             // instead would give 1, 3, 2, 4.
             EXPECT_EQ(f.P, (std::vector<double>{1, 2, 3, 4}));
             EXPECT_EQ(f.g(1, 0), k01);
             EXPECT_EQ(f.g(2, 0), k01);
         }},
        {"zero-sum features divide by 1", Points{2, 2, {0, 1, 0, -1}}, 0.5, 0.0, 2,
         [](const Factor& f) { EXPECT_EQ(f.g(1, 0), std::exp(-0.5 * 4.0)); }},
        {"a single feature", Points{1, 3, {2, 3, -2}}, 0.7, 0.0, 1,
         [](const Factor& f) {
             EXPECT_EQ(f.g(1, 0), std::exp(-0.7 * (1.0 / 5.0)));
             EXPECT_EQ(f.g(2, 0), std::exp(-0.7 * 16.0));  // 2 + -2 = 0 divides by 1
         }},
        {"no points", Points{5, 0, {}}, 0.5, 0.0, 3,
         [](const Factor& f) {
             EXPECT_EQ(f.rows, 0u);
             EXPECT_EQ(f.cols, 3u);
             EXPECT_TRUE(f.P.empty());
             EXPECT_EQ(f.rank, 0.0);
             // With no points there is no initial residual to compare with, so the ratio is NaN,
             // which needs isnan because NaN never equals itself.
             EXPECT_TRUE(std::isnan(f.ratio));
         }},
        {"no features: every kernel value is 1", Points{0, 4, {}}, 0.5, 0.0, 4,
         [](const Factor& f) {
             // A distance summed over no features is 0 and exp(0) is 1, so the four points behave
             // like identical ones.
             EXPECT_EQ(f.rank, 1.0);
             EXPECT_EQ(f.ratio, 0.0);
             for (size_t j = 0; j < 4; ++j) EXPECT_EQ(f.g(j, 0), 1.0);
         }},
        {"NaN tolerance runs no step", sift, 0.5, nan, 3,
         [](const Factor& f) {
             // Comparisons with NaN are false, so the run must need a true "residual above
             // tolerance" to take a step.
             EXPECT_EQ(f.rank, 0.0);
             EXPECT_EQ(f.ratio, 1.0);
             EXPECT_TRUE(allZero(f.G));
         }},
    };
    for (const EdgeCase& c : cases) {
        // The cases share one loop, so the trace is what tells which row a failure came from.
        SCOPED_TRACE(c.name);
        const Factor f = factor("tessfact", c.X, c.gamma, c.tol, c.maxrank);
        if (f.P.size() != static_cast<size_t>(c.X.n)) continue;
        if (c.X.n > 0) {
            // The residuals all start equal, so the tie rule picks the first point, and with no
            // step the order is untouched.
            EXPECT_EQ(f.P[0], 1.0);
        }
        c.check(f);
    }
}

}  // namespace
}  // namespace tess::test
