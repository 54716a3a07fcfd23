// The factorisation on every path (AVX2 and AVX-512 steps, the dispatched
// entry on the path TESS_SIMD chooses), each with 1, 2, 3 and all threads, against the plain
// step on one thread, bit for bit: G, the pivot order,
// the rank and the ratio; the golden cases; the same factorisations with the
// rows of every step split into ranges; one elimination step of each path
// against a reference written from the definition, on hand-made rows
// (subnormal products, signed zeros, NaN, ties across row blocks); and the
// pivot choice over split ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "avx2_icd.h"
#include "avx512_icd.h"
#include "icd.h"
#include "icd_loop.h"
#include "icd_plain.h"
#include "kernel_fixtures.h"
#include "simd_dispatch.h"
#include "thread_scope.h"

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
    else if (path == Path::Avx512)
        f.result = tess::avx512::icdFactor(kernel, P.data(), P.n, tol, maxrank, f.G.data(),
                                           f.order.data());
    else
        f.result = tess::icdFactor(kernel, P.data(), P.n, tol, maxrank, f.G.data(), f.order.data());
    return f;
}

template <class Kernel>
Factor factorPlain(const Kernel& kernel, const Points& P, double tol, int32_t maxrank,
                   const tess::PivotSettings& pivot = {}) {
    const ThreadScope oneThread(1);
    Factor f;
    f.G.assign(static_cast<size_t>(P.n) * static_cast<size_t>(maxrank), 0.0);
    f.order.assign(static_cast<size_t>(P.n), -1);
    f.result = tess::icdFactorPlain(kernel, P.data(), P.n, tol, maxrank, f.G.data(), f.order.data(),
                                    pivot);
    return f;
}

void expectSameFactor(const Factor& got, const Factor& want) {
    EXPECT_EQ(got.result.rank, want.result.rank);
    EXPECT_TRUE(sameBits(&got.result.ratio, &want.result.ratio, 1, Nans::AnyNan)) << "ratio";
    EXPECT_EQ(got.order, want.order);
    EXPECT_TRUE(sameBits(got.G, want.G, Nans::AnyNan)) << "G";
}

class IcdPaths : public ::testing::TestWithParam<Run> {
  protected:
    void SetUp() override {
        if (!scope_.available()) GTEST_SKIP() << scope_.missing();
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
                expectSameFactor(factorOn(GetParam().path, chi2, P, s.tol, s.maxrank), want);
                for (double v : want.G) subnormalsSeen_ += std::fpclassify(v) == FP_SUBNORMAL;
                const tess::RbfKernel rbf{gamma / 64.0, P.m};
                expectSameFactor(factorOn(GetParam().path, rbf, P, s.tol, s.maxrank),
                                 factorPlain(rbf, P, s.tol, s.maxrank));
                for (int32_t split : {0, P.m / 2, P.m}) {
                    const tess::PairKernel pair{gamma, P.m, split};
                    expectSameFactor(factorOn(GetParam().path, pair, P, s.tol, s.maxrank),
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
    expectSameFactor(factorOn(GetParam().path, chi2, P, 0.0, 23), factorPlain(chi2, P, 0.0, 23));
    const tess::RbfKernel rbf{gamma / 64.0, P.m};
    expectSameFactor(factorOn(GetParam().path, rbf, P, 0.0, 23), factorPlain(rbf, P, 0.0, 23));
    const tess::PairKernel pair{gamma, P.m, 9};
    expectSameFactor(factorOn(GetParam().path, pair, P, 0.0, 23), factorPlain(pair, P, 0.0, 23));
}

TEST_P(IcdPaths, EmptyAndZeroRank) {
    const Points none = makePoints(Mix::Sift, 4, 0, 1);
    const Factor f = factorOn(GetParam().path, tess::Chi2Kernel{0.5, 4}, none, 0.0, 3);
    EXPECT_EQ(f.result.rank, 0);
    EXPECT_TRUE(std::isnan(f.result.ratio));
    const Points some = makePoints(Mix::Sift, 4, 6, 1);
    const tess::Chi2Kernel chi2{0.5, 4};
    expectSameFactor(factorOn(GetParam().path, chi2, some, 0.0, 0),
                     factorPlain(chi2, some, 0.0, 0));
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
            f = factorOn(GetParam().path, tess::Chi2Kernel{gamma, P.m}, P, tol, maxrank);
        } else if (kernel == "rbf") {
            f = factorOn(GetParam().path, tess::RbfKernel{gamma, P.m}, P, tol, maxrank);
        } else {
            const int32_t split = static_cast<int32_t>(g["split"].at(0));
            f = factorOn(GetParam().path, tess::PairKernel{gamma, P.m, split}, P, tol, maxrank);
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

INSTANTIATE_TEST_SUITE_P(, IcdPaths, ::testing::ValuesIn(everyRun()), runName);

// One step k on rows k+1 .. n-1, written from its definition a row at a
// time (the paths work column by column or on blocks of rows): entry
// (j, k) = (G(j, k) - sum over t < k of G(j, t) * G(k, t)) / G(k, k),
// residual 1.0 less the squares of row j's entries 0..k, each sum taken in
// increasing t; R the residuals' sum in position order; the next pivot the
// first position holding the largest residual above 0.0, else k + 1.
int32_t referenceStep(std::vector<double>& G, int32_t n, int32_t k, std::vector<double>& residual,
                      double& R) {
    auto at = [&](int32_t row, int32_t col) -> double& {
        return G[static_cast<size_t>(col) * n + row];
    };
    for (int32_t j = k + 1; j < n; ++j) {
        double v = at(j, k);
        for (int32_t t = 0; t < k; ++t) v -= at(j, t) * at(k, t);
        at(j, k) = v / at(k, k);
        double r = 1.0;
        for (int32_t t = 0; t <= k; ++t) r -= at(j, t) * at(j, t);
        residual[j] = r;
    }
    const auto below = residual.begin() + k + 1;
    R = std::accumulate(below, residual.end(), 0.0);
    double largest = 0.0;
    for (auto r = below; r != residual.end(); ++r)
        if (*r > 0.0) largest = std::max(largest, *r);
    const auto first = std::find(below, residual.end(), largest);
    return largest > 0.0 ? static_cast<int32_t>(first - residual.begin()) : k + 1;
}

// The paths whose elimination is under test.
enum class StepPath { Plain, Avx2, Avx512 };

std::string stepPathName(const ::testing::TestParamInfo<StepPath>& info) {
    return info.param == StepPath::Avx2     ? "Avx2"
           : info.param == StepPath::Avx512 ? "Avx512"
                                            : "Plain";
}

void PrintTo(StepPath path, std::ostream* out) {
    *out << stepPathName(::testing::TestParamInfo<StepPath>(path, 0));
}

// One step k as the loop takes it on the path: the path's elimination of
// rows k+1 .. n-1, the residual trace and the greedy pivot rule.
int32_t loopStep(StepPath path, std::vector<double>& G, int32_t n, int32_t k,
                 std::vector<double>& residual, double& R) {
    if (path == StepPath::Avx2)
        tess::avx2::eliminateRows(G.data(), n, k, k + 1, n, residual.data());
    else if (path == StepPath::Avx512)
        tess::avx512::eliminateRows(G.data(), n, k, k + 1, n, residual.data());
    else
        tess::eliminateRowsPlain(G.data(), n, k, k + 1, n, residual.data());
    R = tess::residualTrace(residual.data(), k + 1, n);
    return tess::GreedyPivot{}(residual.data(), k + 1, n, R);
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

class EliminateStep : public ::testing::TestWithParam<StepPath> {
  protected:
    void SetUp() override {
        if (GetParam() == StepPath::Avx2 && !tess::cpuHasAvx2())
            GTEST_SKIP() << "processor without AVX2";
        if (GetParam() == StepPath::Avx512 && !tess::cpuHasAvx512())
            GTEST_SKIP() << "processor without AVX-512";
    }
};

TEST_P(EliminateStep, MatchesReference) {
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
                const int32_t gotP = loopStep(GetParam(), got, n, k, residual, gotR);
                const int32_t wantP = referenceStep(want, n, k, wantResidual, wantR);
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
TEST_P(EliminateStep, TiesGoToTheLowestPosition) {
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
    const int32_t p = loopStep(GetParam(), G, n, k, residual, R);
    EXPECT_EQ(referenceStep(want, n, k, wantResidual, wantR), 700);
    EXPECT_EQ(p, 700);
    EXPECT_TRUE(sameBits(&R, &wantR, 1, Nans::AnyNan));
}

INSTANTIATE_TEST_SUITE_P(, EliminateStep,
                         ::testing::Values(StepPath::Plain, StepPath::Avx2, StepPath::Avx512),
                         stepPathName);

// A step policy handing the rows of every step to the path's step in ranges
// cut at the given offsets from the first row below the pivot, as threads
// splitting the rows would.
template <class Step>
struct SplitRows {
    const Step& step;
    std::vector<int32_t> cuts;  // increasing

    void rows(double* G, int32_t n, int32_t k, const int32_t* order, int32_t begin, int32_t end,
              double* residual) const {
        int32_t from = begin;
        for (int32_t cut : cuts) {
            const int32_t to = std::min(end, begin + cut);
            if (to <= from) continue;
            step.rows(G, n, k, order, from, to, residual);
            from = to;
        }
        step.rows(G, n, k, order, from, end, residual);
    }
};

template <class Path, class Kernel>
Factor factorSplit(const Kernel& kernel, const Points& P, int32_t maxrank,
                   const std::vector<int32_t>& cuts, const tess::PivotSettings& pivot) {
    Factor f;
    f.G.assign(static_cast<size_t>(P.n) * static_cast<size_t>(maxrank), 0.0);
    f.order.assign(static_cast<size_t>(P.n), -1);
    const tess::IcdStep<Kernel, Path> step{kernel, P.data()};
    f.result = tess::withPivotRule(pivot, [&](auto rule) {
        return tess::icdLoop(SplitRows<tess::IcdStep<Kernel, Path>>{step, cuts}, P.n, 0.0, maxrank,
                             f.G.data(), f.order.data(), rule);
    });
    return f;
}

TEST_P(EliminateStep, RowsSplitIntoRangesGiveTheSameBits) {
    const std::vector<int32_t> cuts[] = {{1}, {3, 4, 9}, {5, 517, 1030}, {512, 1024}};
    uint64_t seed = 70;
    for (const auto& [mix, m, n] :
         {std::tuple{Mix::Sift, 16, 1300}, {Mix::Special, 6, 45}, {Mix::Duplicates, 13, 45}}) {
        const Points P = makePoints(mix, m, n, seed++);
        const double gamma = 1.0 / meanChi2Distance(P, 50);
        const tess::Chi2Kernel chi2{gamma, P.m};
        const tess::RbfKernel rbf{gamma / 64.0, P.m};
        const tess::PairKernel pair{gamma, P.m, P.m / 2};
        for (const std::vector<int32_t>& c : cuts) {
            SCOPED_TRACE(testing::Message()
                         << mixName(mix) << " n=" << n << " first cut " << c.front());
            // Both pivot rules: the random one reads the residuals of
            // every range once they are all done.
            auto check = [&](const auto& kernel) {
                for (const tess::PivotSettings pivot :
                     {tess::PivotSettings{}, tess::PivotSettings{tess::PivotKind::Random, 5}}) {
                    const Factor want = factorPlain(kernel, P, 0.0, 23, pivot);
                    if (GetParam() == StepPath::Avx2)
                        expectSameFactor(factorSplit<tess::avx2::IcdPath>(kernel, P, 23, c, pivot),
                                         want);
                    else if (GetParam() == StepPath::Avx512)
                        expectSameFactor(
                            factorSplit<tess::avx512::IcdPath>(kernel, P, 23, c, pivot), want);
                    else
                        expectSameFactor(factorSplit<tess::PlainIcdPath>(kernel, P, 23, c, pivot),
                                         want);
                }
            };
            check(chi2);
            check(rbf);
            check(pair);
        }
    }
}

// The candidates of consecutive ranges, combined from left to right, are the
// candidate of the whole range: the pivot a split of the rows would choose.
TEST(PivotChoice, CombinedRangesMatchTheWholeRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double pool[] = {0.0, -0.0, 0.5, 0.75, nan, -1.0, 1e-300, 0.25};
    std::mt19937_64 rng(3);
    for (int trial = 0; trial < 40; ++trial) {
        const int32_t n = 1 + static_cast<int32_t>(rng() % 40);
        std::vector<double> residual(static_cast<size_t>(n));
        for (double& r : residual) r = pool[rng() % (trial < 5 ? 2 : 8)];  // some with none > 0
        const tess::PivotCandidate whole = tess::greedyCandidate(residual.data(), 0, n);
        for (int32_t a = 0; a <= n; ++a) {
            for (int32_t b = a; b <= n; ++b) {
                const tess::PivotCandidate combined = tess::betterCandidate(
                    tess::betterCandidate(tess::greedyCandidate(residual.data(), 0, a),
                                          tess::greedyCandidate(residual.data(), a, b)),
                    tess::greedyCandidate(residual.data(), b, n));
                ASSERT_EQ(combined.position, whole.position) << "cuts " << a << ", " << b;
                ASSERT_TRUE(sameBits(&combined.residual, &whole.residual, 1, Nans::AnyNan));
            }
        }
        const int32_t p = tess::GreedyPivot{}(residual.data(), 0, n, 0.0);
        EXPECT_EQ(p, whole.position < 0 ? 0 : whole.position);
        if (trial < 5) {
            EXPECT_EQ(whole.position, -1);
        }
    }
}

// The progress hook sees every column once, in order, with the residual
// trace after it; stopping it after column 4 leaves what a maximum rank of 4
// gives, on a team of threads and on every path.
TEST(IcdProgress, SeesEachColumnAndStopsCleanly) {
    const Points P = makePoints(Mix::Sift, 16, 2600, 7);
    const tess::Chi2Kernel chi2{1.0 / meanChi2Distance(P, 200), P.m};
    const ThreadScope threads(3);
    const Factor four = factorPlain(chi2, P, 0.0, 4);
    for (bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "dispatched");
        std::vector<std::pair<int32_t, double>> seen;
        const tess::IcdProgress hook = [&](int32_t columns, double trace) {
            seen.emplace_back(columns, trace);
            return columns < 4;
        };
        Factor f;
        f.G.assign(static_cast<size_t>(P.n) * 9, 0.0);
        f.order.assign(static_cast<size_t>(P.n), -1);
        f.result = plain ? tess::icdFactorPlain(chi2, P.data(), P.n, 0.0, 9, f.G.data(),
                                                f.order.data(), {}, hook)
                         : tess::icdFactor(chi2, P.data(), P.n, 0.0, 9, f.G.data(), f.order.data(),
                                           {}, hook);
        ASSERT_EQ(seen.size(), 4u);
        for (int32_t c = 1; c <= 4; ++c) EXPECT_EQ(seen[c - 1].first, c);
        EXPECT_EQ(seen[3].second / P.n, f.result.ratio);
        const auto later = f.G.begin() + static_cast<int64_t>(P.n) * 4;
        EXPECT_TRUE(std::all_of(later, f.G.end(), [](double v) { return v == 0.0; }));
        f.G.erase(later, f.G.end());
        expectSameFactor(f, four);
    }
}

// TESS_SIMD's values: each path by its name where the processor has it, a
// clear error naming the choices otherwise.
TEST(Dispatch, PathNamesAndTheirErrors) {
    const unsigned all = 0x7;
    for (tess::SimdPath path :
         {tess::SimdPath::Plain, tess::SimdPath::Avx2, tess::SimdPath::Avx512})
        EXPECT_EQ(tess::simdPathNamed(tess::simdPathName(path), all), path);
    auto messageOf = [](const char* value, unsigned available) {
        try {
            tess::simdPathNamed(value, available);
        } catch (const tess::SimdPathError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(messageOf("sse", all),
              "invalid value 'sse' for TESS_SIMD: expected plain, avx2 or avx512");
    EXPECT_EQ(messageOf("AVX2", all),
              "invalid value 'AVX2' for TESS_SIMD: expected plain, avx2 or avx512");
    EXPECT_EQ(messageOf("avx512", 0x3),
              "TESS_SIMD=avx512: this processor cannot run the avx512 path (it can run: plain, "
              "avx2)");
    EXPECT_EQ(messageOf("avx2", 0x1),
              "TESS_SIMD=avx2: this processor cannot run the avx2 path (it can run: plain)");
    // The active path is one the processor has, and TESS_SIMD's when set.
    EXPECT_TRUE(tess::cpuHasPath(tess::activeSimdPath()));
    const char* env = std::getenv("TESS_SIMD");
    if (env && *env)
        EXPECT_STREQ(tess::activeSimdPathName(), env);
    else
        EXPECT_EQ(tess::activeSimdPath(), tess::fastestSimdPath());
    EXPECT_EQ(tess::cpuHasAvx512() ? tess::SimdPath::Avx512
              : tess::cpuHasAvx2() ? tess::SimdPath::Avx2
                                   : tess::SimdPath::Plain,
              tess::fastestSimdPath());
}

}  // namespace
}  // namespace tess::test
