// The accelerated random pivot rule: the library's round draws against the
// sequential SplitMix64, its placement of proposals (fed whole and in
// pieces) against the random rule's prefix-sum draw, its rejection step on
// blocks whose outcome is known; and the factorisation of every path and
// thread count against the rule written again in the test reference
// (accelerated_reference.h), bit for bit, with G G' on the pivot columns
// equal to the kernel and an acceptance rate that follows the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "accelerated_pivot.h"
#include "accelerated_reference.h"
#include "pivot_rule_runs.h"

namespace tess::test {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double tiny = std::numeric_limits<double>::denorm_min();
const uint64_t kSeeds[] = {0, 1, 7, 0xFFFFFFFFFFFFFFFFull};

// Draw c of round r is output c + 1 from the key, the key output r + 1
// from the seed.
TEST(AcceleratedPivot, DrawsAreSequentialOutputsFromTheRoundKey) {
    for (uint64_t seed : kSeeds)
        for (int32_t round : {0, 1, 2, 1000}) {
            SplitMix64 keys(seed);
            uint64_t key = 0;
            for (int32_t r = 0; r <= round; ++r) key = keys.next();
            SplitMix64 units(key);
            for (int64_t c = 0; c < 500; ++c)
                ASSERT_TRUE(sameBits(tess::acceleratedDraw(seed, round, c), units.nextUnit()))
                    << "seed " << seed << " round " << round << " c " << c;
        }
}

// Every proposal where the random rule's draw puts its unit, and the same
// sum, whether the residuals come in one piece or in several.
TEST(AcceleratedPivot, PlacementIsThePrefixSumDraw) {
    const std::vector<std::vector<double>> tables = {
        {1.0, 1.0, 1.0, 1.0, 1.0},
        {0.0, -0.0, 0.25, -1.0, 0.5, nan, 0.25},
        {tiny, 0.0, tiny, tiny},  // u * S may round up to S
        {1e-300, 1.0, 1e-300, 1e-17, 3.0, 1e-17},
        {0.0, 0.0, 0.0, 0.0, 2.0, 0.0},
    };
    for (size_t c = 0; c < tables.size(); ++c) {
        const std::vector<double>& r = tables[c];
        const int64_t n = static_cast<int64_t>(r.size());
        const double S = tess::acceleratedSum(r.data(), n);
        for (uint64_t seed = 0; seed < 40; ++seed)
            for (int64_t piece : {n, int64_t{1}, int64_t{2}}) {
                SCOPED_TRACE(testing::Message() << "table " << c << " seed " << seed);
                const int32_t b = 25;
                tess::ProposalPlacement placement(seed, 3, b, S);
                double pieces = 0.0;
                for (int64_t j = 0; j < n; j += piece) {
                    placement.feed(r.data() + j, std::min(piece, n - j), j);
                    pieces = tess::acceleratedSum(r.data() + j, std::min(piece, n - j), pieces);
                }
                ASSERT_TRUE(sameBits(pieces, S));
                const std::vector<int64_t>& got = placement.positions();
                for (int32_t i = 0; i < b; ++i)
                    ASSERT_EQ(got[i], referenceDraw(r, 0, tess::acceleratedDraw(seed, 3, 2 * i)));
            }
    }
}

// An identity block (no two proposals share anything) accepts every
// distinct proposal, up to the limit; a block whose entries all equal the
// residuals (all the same point) the first alone; a repeated position never
// twice. Only accepted proposals' columns are asked for.
TEST(AcceleratedPivot, RejectionFollowsTheBlock) {
    const int32_t b = 6;
    const std::vector<int64_t> distinct = {4, 9, 1, 7, 3, 8};
    const std::vector<int64_t> repeats = {4, 9, 4, 7, 9, 8};
    const std::vector<double> d(b, 0.5);
    struct Case {
        const std::vector<int64_t>* position;
        double offDiagonal;
        int32_t limit;
        std::vector<int32_t> accepted;
        int32_t examined;
    };
    const std::vector<Case> cases = {
        {&distinct, 0.0, b, {0, 1, 2, 3, 4, 5}, 6},
        {&distinct, 0.0, 3, {0, 1, 2}, 3},
        {&repeats, 0.0, b, {0, 1, 3, 5}, 6},
        {&distinct, 0.5, b, {0}, 6},
    };
    for (uint64_t seed : kSeeds)
        for (const Case& c : cases) {
            std::vector<int32_t> asked;
            const tess::Acceptance got = tess::acceptProposals(
                b, c.position->data(), d.data(), seed, 0, c.limit, [&](int32_t l, double* out) {
                    asked.push_back(l);
                    for (int32_t q = l + 1; q < b; ++q) out[q] = c.offDiagonal;
                });
            EXPECT_EQ(got.accepted, c.accepted);
            EXPECT_EQ(got.examined, c.examined);
            EXPECT_EQ(asked, c.accepted);
        }
}

using Factor = RuleRun;

template <class Kernel>
Factor runPath(Path path, const Kernel& kernel, const Points& P, double tol, int32_t maxrank,
               const tess::PivotSettings& pivot) {
    return runRule(path, kernel, P, tol, maxrank, pivot);
}

template <class Kernel>
AcceleratedReference reference(const Kernel& kernel, const Points& P, double tol, int32_t maxrank,
                               uint64_t seed, int32_t fixed) {
    return referenceAccelerated(
        [&](int32_t a, int32_t b) { return kernel(P.point(a), P.point(b)); }, P.n, tol, maxrank,
        seed, fixed);
}

class AcceleratedRuns : public ::testing::TestWithParam<Run> {
  protected:
    void SetUp() override {
        if (!scope_.available()) GTEST_SKIP() << "processor without AVX2";
    }

    template <class Kernel>
    void check(const Kernel& kernel, const Points& P, double tol, int32_t maxrank, uint64_t seed,
               int32_t fixed) {
        SCOPED_TRACE(testing::Message() << "tol " << tol << " maxrank " << maxrank << " seed "
                                        << seed << " proposals " << fixed);
        const tess::PivotSettings pivot{tess::PivotKind::Accelerated, seed, fixed};
        const Factor got = runPath(GetParam().path, kernel, P, tol, maxrank, pivot);
        const AcceleratedReference want = reference(kernel, P, tol, maxrank, seed, fixed);
        EXPECT_EQ(got.result.rank, want.factor.rank);
        EXPECT_EQ(got.result.rounds, want.rounds);
        EXPECT_TRUE(sameBits(got.result.ratio, want.factor.ratio, Nans::AnyNan)) << "ratio";
        EXPECT_EQ(got.order, want.factor.order);
        EXPECT_TRUE(sameBits(got.G, want.factor.G, Nans::AnyNan)) << "G";
    }

    PathScope scope_{GetParam()};
};

TEST_P(AcceleratedRuns, MatchesTheReference) {
    forEachRuleCase(70, [&](const Points& P, double gamma) {
        const int32_t m = P.m, n = P.n;
        for (uint64_t seed : kSeeds) {
            // The default count, one round's worth and more; single
            // proposals; small rounds that end inside the rank; to the end
            // past zero and negative residuals; on the tolerance.
            check(tess::Chi2Kernel{gamma, m}, P, 0.0, 40, seed, 0);
            check(tess::Chi2Kernel{gamma, m}, P, -1.0, n + 1, seed, 7);
            check(tess::Chi2Kernel{gamma, m}, P, 0.0, 9, seed, 1);
            check(tess::Chi2Kernel{gamma, m}, P, 0.3 * n, n, seed, 5);
            check(tess::RbfKernel{gamma / 64.0, m}, P, -1.0, n, seed, 0);
            check(tess::PairKernel{gamma, m, m / 2}, P, 0.0, n / 2 + 1, seed, 3);
        }
    });
}

// G G' equals the kernel on the pivot columns, to rounding.
TEST_P(AcceleratedRuns, ReproducesTheKernelOnThePivotColumns) {
    const Points P = makePoints(Mix::Sift, 32, 400, 9);
    const tess::Chi2Kernel chi2{1.0 / meanChi2Distance(P, 50), P.m};
    const int32_t rank = 60;
    for (uint64_t seed : kSeeds) {
        const Factor f =
            runPath(GetParam().path, chi2, P, 0.0, rank, {tess::PivotKind::Accelerated, seed, 0});
        ASSERT_EQ(f.result.rank, rank);
        EXPECT_LT(f.result.rounds, rank / 4) << "seed " << seed;
        EXPECT_LT(worstOnPivotColumns(f, chi2, P, rank), 1e-10) << "seed " << seed;
    }
}

// Rounds of hundreds of proposals, the rejection step in many windows on a
// team: the whole rank of SIFT-like points (the first round proposes every
// position's worth), and a few distinct points repeated, whose rounds
// reject most of their proposals.
TEST_P(AcceleratedRuns, HundredsOfProposalsARound) {
    const Points P = makePoints(Mix::Sift, 16, 400, 12);
    const tess::Chi2Kernel chi2{1.0 / meanChi2Distance(P, 50), P.m};
    Points copies = makePoints(Mix::Sift, 8, 7, 13);
    for (int32_t c = 1; c < 70; ++c)
        copies.X.insert(copies.X.end(), copies.X.begin(), copies.X.begin() + 7 * 8);
    copies.n = 490;
    const tess::Chi2Kernel copiesChi2{1.0 / meanChi2Distance(copies, 10), copies.m};
    for (uint64_t seed : kSeeds) {
        check(chi2, P, 0.0, 300, seed, 0);
        check(copiesChi2, copies, 1e-9, 20, seed, 450);
        const AcceleratedReference many = reference(chi2, P, 0.0, 300, seed, 0);
        EXPECT_GE(many.proposals, 400) << "seed " << seed;
        const AcceleratedReference few = reference(copiesChi2, copies, 1e-9, 20, seed, 450);
        EXPECT_LT(3 * few.accepted, few.proposals) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(, AcceleratedRuns, ::testing::ValuesIn(everyRun()), runName);

// Distant points (the kernel is the identity: every off-diagonal value
// underflows to 0.0) accept every proposal but the repeated ones; five
// points each present 60 times accept at most five proposals of a round.
TEST(AcceleratedPivot, AcceptanceRateFollowsTheData) {
    const Points far = makePoints(Mix::Sift, 8, 3000, 4);
    const tess::RbfKernel identity{1e6, far.m};
    Points copies = makePoints(Mix::Sift, 8, 5, 5);
    for (int32_t c = 1; c < 60; ++c)
        copies.X.insert(copies.X.end(), copies.X.begin(), copies.X.begin() + 5 * 8);
    copies.n = 300;
    const tess::Chi2Kernel chi2{1.0 / meanChi2Distance(copies, 10), copies.m};
    int64_t farProposals = 0, farAccepted = 0, copyProposals = 0, copyAccepted = 0;
    for (uint64_t seed : kSeeds) {
        const AcceleratedReference a = reference(identity, far, 0.0, 20, seed, 0);
        farProposals += a.proposals;
        farAccepted += a.accepted;
        const AcceleratedReference c = reference(chi2, copies, 1e-6, 20, seed, 0);
        EXPECT_EQ(c.factor.rank, 5);
        copyProposals += c.proposals;
        copyAccepted += c.accepted;
        // The library agrees on the rounds that the rates come from.
        const tess::PivotSettings pivot{tess::PivotKind::Accelerated, seed, 0};
        EXPECT_EQ(runPath(Path::Dispatched, identity, far, 0.0, 20, pivot).result.rounds, a.rounds);
        EXPECT_EQ(runPath(Path::Dispatched, chi2, copies, 1e-6, 20, pivot).result.rounds, c.rounds);
    }
    EXPECT_GE(farAccepted, farProposals * 9 / 10) << farAccepted << " of " << farProposals;
    EXPECT_LE(copyAccepted, copyProposals / 3) << copyAccepted << " of " << copyProposals;
}

// The other rules count one round a column.
TEST(AcceleratedPivot, OtherRulesCountAColumnARound) {
    const Points P = makePoints(Mix::Sift, 16, 200, 3);
    const tess::Chi2Kernel chi2{1.0 / meanChi2Distance(P, 50), P.m};
    for (tess::PivotKind kind : {tess::PivotKind::Greedy, tess::PivotKind::Random}) {
        const Factor f = runPath(Path::Dispatched, chi2, P, 0.0, 30, {kind, 3, 0});
        EXPECT_EQ(f.result.rounds, 30);
    }
}

}  // namespace
}  // namespace tess::test
