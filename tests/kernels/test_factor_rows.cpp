// Factor rows of new points: every path against the plain loop, and the plain
// loop against the rows that the factorisation itself computes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "factor_rows.h"
#include "gram.h"
#include "icd_plain.h"
#include "kernel_fixtures.h"

namespace tess::test {
namespace {

std::vector<double> rowsOn(Path path, const std::vector<double>& L, int64_t ldl, int32_t r,
                           std::vector<double> Z, int32_t n) {
    if (path == Path::Avx2)
        tess::avx2::factorRows(L.data(), ldl, r, Z.data(), n);
    else if (path == Path::Avx512)
        tess::avx512::factorRows(L.data(), ldl, r, Z.data(), n);
    else
        tess::factorRows(L.data(), ldl, r, Z.data(), n);
    return Z;
}

class FactorRowsPaths : public ::testing::TestWithParam<Path> {
  protected:
    void SetUp() override {
        if (!scope_.available()) GTEST_SKIP() << scope_.missing();
    }
    PathScope scope_{GetParam()};
};

// Every shape of the groups of thirty-two and four points and the single rows
// after them, with a leading dimension beyond r and values of both signs.
TEST_P(FactorRowsPaths, MatchesPlainBitForBit) {
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> value(-2.0, 3.0);
    for (int32_t r : {0, 1, 2, 7, 30}) {
        for (int32_t n : {0, 1, 3, 4, 5, 31, 32, 33, 36, 37, 70}) {
            SCOPED_TRACE(testing::Message() << "r=" << r << " n=" << n);
            const int64_t ldl = r + 3;
            std::vector<double> L(static_cast<size_t>(ldl) * (r > 0 ? r : 1));
            for (double& v : L) v = value(random);
            for (int32_t k = 0; k < r; ++k) L[k * ldl + k] = 1.5 + value(random);
            std::vector<double> Z(static_cast<size_t>(n) * r);
            for (double& v : Z) v = value(random);
            std::vector<double> plain = Z;
            tess::factorRowsPlain(L.data(), ldl, r, plain.data(), n);
            EXPECT_TRUE(sameBits(rowsOn(GetParam(), L, ldl, r, Z, n), plain, Nans::AnyNan));
        }
    }
}

// The rows of G below the pivots are the factor rows of those points against
// the pivots' triangle, bit for bit.
TEST_P(FactorRowsPaths, ReproducesTheRowsOfTheFactorisation) {
    for (Mix mix : {Mix::Sift, Mix::Duplicates}) {
        SCOPED_TRACE(mixName(mix));
        const Points P = makePoints(mix, 16, 61, 9);
        const double gamma = 1.0 / meanChi2Distance(P, 50);
        const int32_t n = P.n;
        const int32_t r = 12;
        std::vector<double> G(static_cast<size_t>(n) * r, 0.0);
        std::vector<int32_t> order(static_cast<size_t>(n));
        const tess::IcdResult result = tess::icdFactorPlain(tess::Chi2Kernel{gamma, P.m}, P.data(),
                                                            n, 0.0, r, G.data(), order.data());
        ASSERT_EQ(result.rank, r);
        const int32_t rest = n - r;
        std::vector<double> pivots, others;
        for (int32_t j = 0; j < n; ++j) {
            std::vector<double>& to = j < r ? pivots : others;
            to.insert(to.end(), P.X.begin() + static_cast<int64_t>(order[j]) * P.m,
                      P.X.begin() + static_cast<int64_t>(order[j] + 1) * P.m);
        }
        std::vector<double> Z(static_cast<size_t>(rest) * r);
        tess::crossGramMatrixPlain(others.data(), rest, pivots.data(), r, P.m, gamma, Z.data());
        Z = rowsOn(GetParam(), G, n, r, Z, rest);
        std::vector<double> below(static_cast<size_t>(rest) * r);
        for (int32_t k = 0; k < r; ++k)
            for (int32_t i = 0; i < rest; ++i)
                below[static_cast<size_t>(k) * rest + i] = G[static_cast<size_t>(k) * n + r + i];
        EXPECT_TRUE(sameBits(Z, below));
    }
}

INSTANTIATE_TEST_SUITE_P(, FactorRowsPaths,
                         ::testing::Values(Path::Avx2, Path::Avx512, Path::Dispatched), pathName);

}  // namespace
}  // namespace tess::test
