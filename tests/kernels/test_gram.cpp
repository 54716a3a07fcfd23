// The full Gram matrix on every path (AVX2 and AVX-512 twins, the dispatched
// entry on the path TESS_SIMD chooses), each with 1, 2, 3 and all threads, against the
// plain loop on one thread, bit for bit, and against
// the golden cases.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "avx2_columns.h"
#include "avx512_columns.h"
#include "gram.h"
#include "kernel_fixtures.h"

namespace tess::test {
namespace {

std::vector<double> gramOn(Path path, const Points& P, double gamma) {
    std::vector<double> K(static_cast<size_t>(P.n) * static_cast<size_t>(P.n), -7.0);
    if (path == Path::Avx2)
        tess::avx2::gramRows(P.data(), P.m, P.n, gamma, 0, P.n, K.data());
    else if (path == Path::Avx512)
        tess::avx512::gramRows(P.data(), P.m, P.n, gamma, 0, P.n, K.data());
    else
        tess::gramMatrix(P.data(), P.m, P.n, gamma, K.data());
    return K;
}

std::vector<double> gramPlain(const Points& P, double gamma) {
    std::vector<double> K(static_cast<size_t>(P.n) * static_cast<size_t>(P.n), -7.0);
    tess::gramMatrixPlain(P.data(), P.m, P.n, gamma, K.data());
    return K;
}

class GramPaths : public ::testing::TestWithParam<Run> {
  protected:
    void SetUp() override {
        if (!scope_.available()) GTEST_SKIP() << scope_.missing();
    }
    PathScope scope_{GetParam()};
};

TEST_P(GramPaths, MatchesPlainBitForBit) {
    struct Case {
        Mix mix;
        int32_t m;
        int32_t n;
    };
    const Case cases[] = {
        {Mix::Sift, 128, 0},      {Mix::Sift, 128, 1},     {Mix::Sift, 3, 2},
        {Mix::Sift, 1, 3},        {Mix::Sift, 5, 5},       {Mix::Sift, 7, 7},
        {Mix::Sift, 129, 8},      {Mix::Sift, 128, 9},     {Mix::Sift, 129, 129},
        {Mix::Sift, 0, 6},        {Mix::Signed, 3, 37},    {Mix::Signed, 1, 65},
        {Mix::Special, 5, 43},    {Mix::Special, 129, 17}, {Mix::Tiny, 7, 19},
        {Mix::Duplicates, 6, 12}, {Mix::Real, 5, 21},      {Mix::Real, 129, 11},
    };
    uint64_t seed = 7;
    for (const Case& c : cases) {
        const Points P = makePoints(c.mix, c.m, c.n, seed++);
        for (double gamma : {0.5, 1.0 / meanChi2Distance(P, 50), 0.0}) {
            SCOPED_TRACE(testing::Message()
                         << mixName(c.mix) << " m=" << c.m << " n=" << c.n << " gamma=" << gamma);
            EXPECT_TRUE(
                sameBits(gramOn(GetParam().path, P, gamma), gramPlain(P, gamma), Nans::AnyNan));
        }
    }
}

// Exact symmetry and the unit diagonal hold for any input, NaN included.
TEST_P(GramPaths, SymmetricWithUnitDiagonal) {
    const Points P = makePoints(Mix::Special, 11, 23, 3);
    const std::vector<double> K = gramOn(GetParam().path, P, 0.25);
    const size_t n = static_cast<size_t>(P.n);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(K[i * n + i], 1.0);
        for (size_t j = i + 1; j < n; ++j)
            ASSERT_TRUE(sameBits(&K[i * n + j], &K[j * n + i], 1, Nans::AnyNan));
    }
}

TEST_P(GramPaths, ExpUnderflowEdge) {
    const Points P = expEdgePoints();
    for (double gamma : {1.0, 0.999, 1.001})
        EXPECT_TRUE(sameBits(gramOn(GetParam().path, P, gamma), gramPlain(P, gamma), Nans::AnyNan))
            << gamma;
}

TEST_P(GramPaths, GoldenCases) {
    for (const char* name : {"gram_sift", "gram_nan"}) {
        SCOPED_TRACE(name);
        Golden g = readGolden(name);
        const Points P = goldenPoints(g);
        EXPECT_TRUE(sameBits(gramOn(GetParam().path, P, g["gamma"].at(0)), g["K"], Nans::AnyNan));
    }
}

std::vector<double> crossOn(Path path, const Points& X, const Points& Y, double gamma) {
    std::vector<double> K(static_cast<size_t>(X.n) * static_cast<size_t>(Y.n), -7.0);
    if (path == Path::Avx2)
        tess::avx2::crossGramMatrix(X.data(), X.n, Y.data(), Y.n, X.m, gamma, K.data());
    else if (path == Path::Avx512)
        tess::avx512::crossGramMatrix(X.data(), X.n, Y.data(), Y.n, X.m, gamma, K.data());
    else
        tess::crossGramMatrix(X.data(), X.n, Y.data(), Y.n, X.m, gamma, K.data());
    return K;
}

// The kernel of one point set against another: every shape of the panels of
// four (AVX2) or eight (AVX-512) pivots and of the groups of points, against
// the plain loop.
TEST_P(GramPaths, CrossKernelMatchesPlainBitForBit) {
    struct Case {
        Mix mix;
        int32_t m;
        int32_t nx;
        int32_t ny;
    };
    const Case cases[] = {
        {Mix::Sift, 128, 0, 3},   {Mix::Sift, 128, 3, 0},   {Mix::Sift, 128, 1, 1},
        {Mix::Sift, 3, 5, 7},     {Mix::Sift, 129, 9, 8},   {Mix::Sift, 0, 4, 4},
        {Mix::Signed, 1, 13, 9},  {Mix::Special, 5, 11, 6}, {Mix::Tiny, 7, 6, 5},
        {Mix::Real, 129, 17, 10}, {Mix::Sift, 9, 23, 19},
    };
    uint64_t seed = 41;
    for (const Case& c : cases) {
        const Points X = makePoints(c.mix, c.m, c.nx, seed++);
        const Points Y = makePoints(c.mix, c.m, c.ny, seed++);
        for (double gamma : {0.5, 1.0 / meanChi2Distance(X, 50)}) {
            SCOPED_TRACE(testing::Message() << mixName(c.mix) << " m=" << c.m << " nx=" << c.nx
                                            << " ny=" << c.ny << " gamma=" << gamma);
            std::vector<double> plain(static_cast<size_t>(c.nx) * static_cast<size_t>(c.ny), -7.0);
            tess::crossGramMatrixPlain(X.data(), X.n, Y.data(), Y.n, c.m, gamma, plain.data());
            EXPECT_TRUE(sameBits(crossOn(GetParam().path, X, Y, gamma), plain, Nans::AnyNan));
        }
    }
}

// A set against itself gives the Gram matrix off the diagonal, and an
// evaluated 1.0 on it.
TEST_P(GramPaths, CrossKernelOfASetWithItselfIsTheGramMatrix) {
    const Points P = makePoints(Mix::Sift, 128, 23, 5);
    const double gamma = 1.0 / meanChi2Distance(P, 50);
    EXPECT_TRUE(sameBits(crossOn(GetParam().path, P, P, gamma), gramOn(GetParam().path, P, gamma),
                         Nans::AnyNan));
}

INSTANTIATE_TEST_SUITE_P(, GramPaths, ::testing::ValuesIn(everyRun()), runName);

}  // namespace
}  // namespace tess::test
