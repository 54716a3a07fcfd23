// The factorisation on a team of threads against one thread, bit for bit,
// where the team's own steps could go wrong: the pivot found block by block
// (residuals that tie exactly, the copies far apart so that they fall into
// different blocks for every team size), and the trace added while the next
// step already runs (stops on the tolerance after every column, which undo
// that step, and stops by the progress hook); and the team's size, which
// follows the work of a column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "icd.h"
#include "icd_plain.h"
#include "kernel_fixtures.h"
#include "team_sync.h"
#include "thread_count.h"

namespace tess::test {
namespace {

// What a factorisation leaves, with the trace after each column that the
// progress hook saw.
struct Factor {
    std::vector<double> traces;
    tess::IcdResult result;
    std::vector<double> G;
    std::vector<int32_t> order;
};

// The dispatched factorisation (plain: the plain step) with `threads`
// threads; stopAfter > 0 ends it by the progress hook after that column.
Factor factorWith(int threads, bool plain, const Points& P, double gamma, double tol,
                  int32_t maxrank, int32_t stopAfter = 0) {
    const ThreadScope scope(threads);
    const tess::Chi2Kernel chi2{gamma, P.m};
    Factor f;
    f.G.assign(static_cast<size_t>(P.n) * static_cast<size_t>(maxrank), 0.0);
    f.order.assign(static_cast<size_t>(P.n), -1);
    const tess::IcdProgress hook = [&](int32_t columns, double trace) {
        f.traces.push_back(trace);
        return stopAfter == 0 || columns < stopAfter;
    };
    tess::detail::resetLargestTeam();
    f.result = plain ? tess::icdFactorPlain(chi2, P.data(), P.n, tol, maxrank, f.G.data(),
                                            f.order.data(), {}, hook)
                     : tess::icdFactor(chi2, P.data(), P.n, tol, maxrank, f.G.data(),
                                       f.order.data(), {}, hook);
    if (threads > 1) {
        EXPECT_GT(tess::detail::largestTeam(), 1) << "no team ran";
    }
    return f;
}

// ratio, G and the traces seen by the hook, in one array.
std::vector<double> valuesOf(const Factor& f) {
    std::vector<double> values{f.result.ratio};
    values.insert(values.end(), f.G.begin(), f.G.end());
    values.insert(values.end(), f.traces.begin(), f.traces.end());
    return values;
}

void expectSame(const Factor& got, const Factor& want) {
    EXPECT_EQ(got.result.rank, want.result.rank);
    EXPECT_EQ(got.order, want.order);
    EXPECT_TRUE(sameBits(valuesOf(got), valuesOf(want), Nans::AnyNan))
        << "ratio, G or the traces seen by the hook";
}

// `copies` copies of each of `distinct` SIFT-like points, copy c of point i
// at position c * distinct + i: every copy's residual ties with the others'
// after every step, and the copies lie far apart.
Points spreadCopies(int32_t m, int32_t distinct, int32_t copies) {
    const Points base = makePoints(Mix::Sift, m, distinct, 17);
    Points P{m, distinct * copies, {}};
    for (int32_t c = 0; c < copies; ++c) P.X.insert(P.X.end(), base.X.begin(), base.X.end());
    return P;
}

const int kTeams[] = {2, 3, 4, 7, 15};

TEST(IcdTeam, TiesAcrossBlocksGiveTheLowestPositionOnEveryTeam) {
    const Points P = spreadCopies(12, 37, 24);  // 888 points
    const double gamma = 1.0 / meanChi2Distance(P, 30);
    // To the end of the distinct points and past it (residuals of 0 and
    // below: the fallback pivot, with tol -1), and a stop on maxrank.
    for (const auto& [tol, maxrank] : {std::pair{0.0, 45}, {-1.0, 60}, {0.0, 9}}) {
        SCOPED_TRACE(testing::Message() << "tol=" << tol << " maxrank=" << maxrank);
        const Factor want = factorWith(1, true, P, gamma, tol, maxrank);
        for (int threads : kTeams) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            expectSame(factorWith(threads, false, P, gamma, tol, maxrank), want);
            expectSame(factorWith(threads, true, P, gamma, tol, maxrank), want);
        }
    }
}

// A tolerance equal to the trace after column c stops the loop there (the
// trace is not strictly above it): the team, which has started column c + 1
// by then, must leave exactly what one thread leaves, at every c.
TEST(IcdTeam, StopsOnTheTraceAfterEveryColumn) {
    const Points P = makePoints(Mix::Sift, 16, 1500, 23);
    const double gamma = 1.0 / meanChi2Distance(P, 50);
    const int32_t maxrank = 30;
    const std::vector<double> traces = factorWith(1, true, P, gamma, 0.0, maxrank).traces;
    ASSERT_EQ(traces.size(), static_cast<size_t>(maxrank));
    for (int32_t c = 1; c < maxrank; c += 3) {
        SCOPED_TRACE(testing::Message() << "stop after column " << c);
        const double tol = traces[static_cast<size_t>(c - 1)];
        const Factor want = factorWith(1, true, P, gamma, tol, maxrank);
        ASSERT_EQ(want.result.rank, c);
        for (int threads : kTeams) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            expectSame(factorWith(threads, false, P, gamma, tol, maxrank), want);
        }
        // The same stop asked for by the progress hook.
        const Factor hooked = factorWith(1, true, P, gamma, 0.0, maxrank, c);
        ASSERT_EQ(hooked.result.rank, c);
        for (int threads : kTeams)
            expectSame(factorWith(threads, false, P, gamma, 0.0, maxrank, c), hooked);
    }
}

// A team no larger than the work needs: a thread for every 2^17 kernel terms
// (rows x features) of a column, fewer features asking for more rows.
TEST(IcdTeam, SmallProblemsTakeSmallTeams) {
    const ThreadScope eight(8);
    setLeastEachForTests(0);  // the loop's own least share
    // 8, or fewer where a CPU quota allows fewer.
    const int allowed = tess::teamSize(int64_t{1} << 40, 1);
    struct Case {
        int32_t m, n;
        int team;
    };
    for (const Case& c : {Case{128, 1000, 1},
                          {128, 3000, 3},
                          {128, 20000, 8},
                          {16, 3000, 1},
                          {16, 20000, 3},
                          {1024, 300, 3}}) {
        SCOPED_TRACE(testing::Message() << "M=" << c.m << " N=" << c.n);
        const Points P = makePoints(Mix::Sift, c.m, c.n, 3);
        const tess::Chi2Kernel chi2{1.0 / meanChi2Distance(P, 20), P.m};
        std::vector<double> G(static_cast<size_t>(P.n) * 2, 0.0);
        std::vector<int32_t> order(static_cast<size_t>(P.n));
        tess::detail::resetLargestTeam();
        tess::icdFactor(chi2, P.data(), P.n, 0.0, 2, G.data(), order.data());
        EXPECT_EQ(tess::detail::largestTeam(), std::min(c.team, allowed));
    }
}

// The trace of a range whose first position was swapped since, taken in the
// order before the swap: the bits of the trace before it.
TEST(IcdTeam, TraceBeforeASwapKeepsThePositionOrder) {
    const Points P = makePoints(Mix::Real, 1, 40, 5);
    for (int32_t begin : {0, 3}) {
        for (int32_t p = begin; p < 40; ++p) {
            std::vector<double> r = P.X;
            const double want = tess::residualTrace(r.data(), begin, 40);
            std::swap(r[static_cast<size_t>(begin)], r[static_cast<size_t>(p)]);
            const double got = tess::residualTraceBeforeSwap(r.data(), begin, 40, p);
            EXPECT_TRUE(sameBits(got, want)) << "begin " << begin << " p " << p;
        }
    }
}

}  // namespace
}  // namespace tess::test
