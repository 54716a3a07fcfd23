// The factorisation on every path (AVX2 twin, dispatched entry, plain forced
// through the seam) against the plain loop, bit for bit: G, the pivot order,
// the rank and the ratio; the golden cases; and one elimination step of the
// AVX2 path against the plain steps on hand-made rows (subnormal products,
// signed zeros, NaN, ties across row blocks).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "avx2_icd.h"
#include "icd.h"
#include "kernel_fixtures.h"
#include "simd_dispatch.h"

namespace tess::test {
namespace {

struct Factor {
    std::vector<double> G;
    std::vector<int32_t> order;
    tess::IcdResult result;
};

template <class Kernel>
Factor factorOn(Path path, const Kernel& kernel, const Points& P, double tol, int32_t maxrank) {
    Factor f;
    f.G.assign(static_cast<size_t>(P.n) * static_cast<size_t>(maxrank), 0.0);
    f.order.assign(static_cast<size_t>(P.n), -1);
    if (path == Path::Avx2)
        f.result =
            tess::avx2::icdFactor(kernel, P.data(), P.n, tol, maxrank, f.G.data(), f.order.data());
    else
        f.result = tess::icdFactor(kernel, P.data(), P.n, tol, maxrank, f.G.data(), f.order.data());
    return f;
}

template <class Kernel>
Factor factorPlain(const Kernel& kernel, const Points& P, double tol, int32_t maxrank) {
    Factor f;
    f.G.assign(static_cast<size_t>(P.n) * static_cast<size_t>(maxrank), 0.0);
    f.order.assign(static_cast<size_t>(P.n), -1);
    f.result =
        tess::icdFactorPlain(kernel, P.data(), P.n, tol, maxrank, f.G.data(), f.order.data());
    return f;
}

void expectSameFactor(const Factor& got, const Factor& want) {
    EXPECT_EQ(got.result.rank, want.result.rank);
    EXPECT_TRUE(sameBits(&got.result.ratio, &want.result.ratio, 1, Nans::AnyNan)) << "ratio";
    EXPECT_EQ(got.order, want.order);
    EXPECT_TRUE(sameBits(got.G, want.G, Nans::AnyNan)) << "G";
}

class IcdPaths : public ::testing::TestWithParam<Path> {
  protected:
    void SetUp() override {
        if (!scope_.available()) GTEST_SKIP() << "processor without AVX2";
    }

    // Every kernel, several gammas and stopping settings, on one point set.
    void checkAllKernels(const Points& P) {
        const double mean = meanChi2Distance(P, 50);
        const int32_t n = P.n;
        struct Stop {
            double tol;
            int32_t maxrank;
        };
        const Stop stops[] = {
            {0.0, n + 2},                                   // to the end, extra columns stay 0
            {-1.0, n},                                      // carries on past non-positive pivots
            {0.5 * n, n},                                   // stops on the tolerance
            {0.0, 5},                                       // stops on maxrank
            {std::numeric_limits<double>::quiet_NaN(), 3},  // no step
        };
        // 720 / mean puts many kernel values, and so entries of G, in the
        // subnormal range.
        for (double gamma : {0.5, 1.0 / mean, 720.0 / mean}) {
            for (const Stop& s : stops) {
                SCOPED_TRACE(testing::Message()
                             << "gamma=" << gamma << " tol=" << s.tol << " maxrank=" << s.maxrank);
                const tess::Chi2Kernel chi2{gamma, P.m};
                const Factor want = factorPlain(chi2, P, s.tol, s.maxrank);
                expectSameFactor(factorOn(GetParam(), chi2, P, s.tol, s.maxrank), want);
                for (double v : want.G) subnormalsSeen_ += std::fpclassify(v) == FP_SUBNORMAL;
                const tess::RbfKernel rbf{gamma / 64.0, P.m};
                expectSameFactor(factorOn(GetParam(), rbf, P, s.tol, s.maxrank),
                                 factorPlain(rbf, P, s.tol, s.maxrank));
                for (int32_t split : {0, P.m / 2, P.m}) {
                    const tess::PairKernel pair{gamma, P.m, split};
                    expectSameFactor(factorOn(GetParam(), pair, P, s.tol, s.maxrank),
                                     factorPlain(pair, P, s.tol, s.maxrank));
                }
            }
        }
    }

    PathScope scope_{GetParam()};
    int subnormalsSeen_ = 0;  // entries of G in the subnormal range
};

TEST_P(IcdPaths, MatchesPlainOnAwkwardSizes) {
    uint64_t seed = 11;
    for (int32_t m : {1, 3, 5, 7, 129}) {
        for (int32_t n : {1, 3, 5, 7, 129}) {
            SCOPED_TRACE(testing::Message() << "m=" << m << " n=" << n);
            checkAllKernels(makePoints(Mix::Sift, m, n, seed++));
        }
    }
    EXPECT_GT(subnormalsSeen_, 0);
}

TEST_P(IcdPaths, MatchesPlainOnHardValues) {
    uint64_t seed = 50;
    for (Mix mix : {Mix::Real, Mix::Signed, Mix::Special, Mix::Tiny, Mix::Duplicates}) {
        for (int32_t m : {1, 6, 13}) {
            SCOPED_TRACE(testing::Message() << mixName(mix) << " m=" << m);
            checkAllKernels(makePoints(mix, m, 45, seed++));
        }
    }
}

// Enough rows for several row blocks of the elimination, and a rank whose
// earlier columns are not a multiple of the columns applied together.
TEST_P(IcdPaths, MatchesPlainAcrossRowBlocks) {
    const Points P = makePoints(Mix::Sift, 16, 1300, 5);
    const double gamma = 1.0 / meanChi2Distance(P, 200);
    const tess::Chi2Kernel chi2{gamma, P.m};
    expectSameFactor(factorOn(GetParam(), chi2, P, 0.0, 23), factorPlain(chi2, P, 0.0, 23));
    const tess::RbfKernel rbf{gamma / 64.0, P.m};
    expectSameFactor(factorOn(GetParam(), rbf, P, 0.0, 23), factorPlain(rbf, P, 0.0, 23));
    const tess::PairKernel pair{gamma, P.m, 9};
    expectSameFactor(factorOn(GetParam(), pair, P, 0.0, 23), factorPlain(pair, P, 0.0, 23));
}

TEST_P(IcdPaths, EmptyAndZeroRank) {
    const Points none = makePoints(Mix::Sift, 4, 0, 1);
    const Factor f = factorOn(GetParam(), tess::Chi2Kernel{0.5, 4}, none, 0.0, 3);
    EXPECT_EQ(f.result.rank, 0);
    EXPECT_TRUE(std::isnan(f.result.ratio));
    const Points some = makePoints(Mix::Sift, 4, 6, 1);
    const tess::Chi2Kernel chi2{0.5, 4};
    expectSameFactor(factorOn(GetParam(), chi2, some, 0.0, 0), factorPlain(chi2, some, 0.0, 0));
}

TEST_P(IcdPaths, GoldenCases) {
    for (const char* name : {"chi2_sift", "chi2_ties", "chi2_tol_stop", "chi2_negative_tol",
                             "pair_split5", "rbf_normal"}) {
        SCOPED_TRACE(name);
        Golden g = readGolden(name);
        const Points P = goldenPoints(g);
        const double gamma = g["gamma"].at(0);
        const double tol = g["tol"].at(0);
        const int32_t maxrank = static_cast<int32_t>(g["maxrank"].at(0));
        const std::string kernel = std::string(name).substr(0, std::string(name).find('_'));
        Factor f;
        if (kernel == "chi2") {
            f = factorOn(GetParam(), tess::Chi2Kernel{gamma, P.m}, P, tol, maxrank);
        } else if (kernel == "rbf") {
            f = factorOn(GetParam(), tess::RbfKernel{gamma, P.m}, P, tol, maxrank);
        } else {
            const int32_t split = static_cast<int32_t>(g["split"].at(0));
            f = factorOn(GetParam(), tess::PairKernel{gamma, P.m, split}, P, tol, maxrank);
        }
        const std::vector<double>& Gline = g["G"];  // rows, columns, values
        ASSERT_GE(Gline.size(), 2u);
        EXPECT_EQ(Gline[0], P.n);
        EXPECT_EQ(Gline[1], maxrank);
        EXPECT_TRUE(
            sameBits(f.G, std::vector<double>(Gline.begin() + 2, Gline.end()), Nans::AnyNan));
        std::vector<double> P1;
        for (int32_t i : f.order) P1.push_back(i + 1.0);
        EXPECT_TRUE(sameBits(P1, g["P"], Nans::AnyNan));
        EXPECT_EQ(f.result.rank, g["rank"].at(0));
        EXPECT_TRUE(sameBits(&f.result.ratio, &g["ratio"].at(0), 1, Nans::AnyNan));
    }
}

INSTANTIATE_TEST_SUITE_P(, IcdPaths,
                         ::testing::Values(Path::Avx2, Path::Dispatched, Path::ForcedPlain),
                         pathName);

// Steps 4 to 6 of the plain loop, residuals recomputed in full from the rows
// (diagonal 1.0): the reference for one AVX2 elimination step.
int32_t plainStep(std::vector<double>& G, int32_t n, int32_t k, std::vector<double>& residual,
                  double& R) {
    const int64_t N = n;
    double* col = G.data() + k * N;
    for (int32_t t = 0; t < k; ++t) {
        const double* prev = G.data() + t * N;
        const double gkt = prev[k];
        for (int32_t j = k + 1; j < n; ++j) col[j] = col[j] - prev[j] * gkt;
    }
    const double gkk = col[k];
    for (int32_t j = k + 1; j < n; ++j) col[j] = col[j] / gkk;
    R = 0.0;
    double best = 0.0;
    int32_t p = k + 1;
    for (int32_t j = k + 1; j < n; ++j) {
        double r = 1.0;
        for (int32_t t = 0; t <= k; ++t) {
            const double v = G[t * N + j];
            r = r - v * v;
        }
        residual[j] = r;
        if (r > best) {
            best = r;
            p = j;
        }
        R = r + R;
    }
    return p;
}

// Rows of G made of values whose products and quotients land on subnormals,
// signed zeros, infinities and NaN; some rows repeat others so that equal
// residuals compete for the pivot, across row blocks.
std::vector<double> awkwardFactor(int32_t n, int32_t k, double gkk, uint64_t seed) {
    const double sub = std::numeric_limits<double>::denorm_min();
    const double pool[] = {0.0,    -0.0, sub,  -sub,  1e-160, -1e-160, 3e-300, 0.125,
                           -0.375, 0.5,  1e-3, -1e-3, 0.9,    2e-308,  1e300,  -0.7};
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<size_t> pick(0, sizeof pool / sizeof pool[0] - 1);
    std::vector<double> G(static_cast<size_t>(n) * static_cast<size_t>(k + 1), 0.0);
    for (int32_t t = 0; t <= k; ++t)
        for (int32_t j = t; j < n; ++j) G[static_cast<size_t>(t) * n + j] = pool[pick(rng)];
    G[static_cast<size_t>(k) * n + k] = gkk;
    // Ties: rows k+2, k+3 and two far rows repeat row k+1 (every column).
    for (int32_t copy : {k + 2, k + 3, k + 600, n - 1})
        if (copy < n && k + 1 < n)
            for (int32_t t = 0; t <= k; ++t)
                G[static_cast<size_t>(t) * n + copy] = G[static_cast<size_t>(t) * n + k + 1];
    return G;
}

TEST(Avx2EliminateStep, MatchesPlainSteps) {
    if (!tess::cpuHasAvx2()) GTEST_SKIP() << "processor without AVX2";
    const double sub = std::numeric_limits<double>::denorm_min();
    uint64_t seed = 1;
    int subnormals = 0, negativeZeros = 0;  // in the new columns: the data reach them
    for (int32_t n : {1, 2, 5, 8, 13, 1200}) {
        for (int32_t k : {0, 1, 3, 4, 5, 9}) {
            if (k >= n) continue;
            for (double gkk :
                 {1.0, 0.75, 1e-300, sub, 0.0, -0.0, std::numeric_limits<double>::quiet_NaN()}) {
                SCOPED_TRACE(testing::Message() << "n=" << n << " k=" << k << " gkk=" << gkk);
                std::vector<double> want = awkwardFactor(n, k, gkk, seed++);
                // The AVX2 step expects each residual reduced by columns 0..k-1.
                std::vector<double> residual = residualsBefore(want, n, k);
                std::vector<double> got = want;
                std::vector<double> wantResidual = residual;
                double gotR = -1.0, wantR = -2.0;
                const int32_t gotP =
                    tess::avx2::eliminateStep(got.data(), n, k, residual.data(), gotR);
                const int32_t wantP = plainStep(want, n, k, wantResidual, wantR);
                EXPECT_EQ(gotP, wantP);
                EXPECT_TRUE(sameBits(&gotR, &wantR, 1, Nans::AnyNan)) << "R";
                EXPECT_TRUE(sameBits(got, want, Nans::AnyNan)) << "G";
                EXPECT_TRUE(sameBits(residual.data() + k + 1, wantResidual.data() + k + 1,
                                     static_cast<size_t>(n - k - 1), Nans::AnyNan))
                    << "residuals";
                for (int32_t j = k + 1; j < n; ++j) {
                    const double v = want[static_cast<size_t>(k) * n + j];
                    subnormals += std::fpclassify(v) == FP_SUBNORMAL;
                    negativeZeros += v == 0.0 && std::signbit(v);
                }
            }
        }
    }
    EXPECT_GT(subnormals, 0);
    EXPECT_GT(negativeZeros, 0);
}

// The equal largest residuals sit at positions k+1 and beyond: the lowest
// wins, also when the tie spans row blocks and the first copy is later.
TEST(Avx2EliminateStep, TiesGoToTheLowestPosition) {
    if (!tess::cpuHasAvx2()) GTEST_SKIP() << "processor without AVX2";
    const int32_t n = 1500, k = 2;
    std::vector<double> G(static_cast<size_t>(n) * (k + 1), 0.5);
    for (int32_t t = 0; t <= k; ++t) G[static_cast<size_t>(t) * n + t] = 1.0;
    // Smallest entries (largest residuals) at rows 700 and 1400 only.
    for (int32_t t = 0; t <= k; ++t) {
        G[static_cast<size_t>(t) * n + 700] = 0.25;
        G[static_cast<size_t>(t) * n + 1400] = 0.25;
    }
    std::vector<double> residual = residualsBefore(G, n, k);
    std::vector<double> want = G;
    std::vector<double> wantResidual = residual;
    double R = 0.0, wantR = 0.0;
    const int32_t p = tess::avx2::eliminateStep(G.data(), n, k, residual.data(), R);
    EXPECT_EQ(plainStep(want, n, k, wantResidual, wantR), 700);
    EXPECT_EQ(p, 700);
    EXPECT_TRUE(sameBits(&R, &wantR, 1, Nans::AnyNan));
}

TEST(Dispatch, SeamTurnsTheVectorPathOff) {
    tess::setForcePlain(true);
    EXPECT_FALSE(tess::simdEnabled());
    tess::setForcePlain(false);
#ifdef TESS_FORCE_PLAIN
    EXPECT_FALSE(tess::simdEnabled());
#else
    EXPECT_EQ(tess::simdEnabled(), tess::cpuHasAvx2());
#endif
}

}  // namespace
}  // namespace tess::test
