// The in-memory loop's rounds of the accelerated rule, computed row block by
// row block, against the same loop asked for one pivot at a time (the rule
// with its round members hidden) and against the rule written again in the
// test reference (accelerated_reference.h), bit for bit: G, the pivot order,
// the rank, the ratio, the rounds and every trace the progress hook sees, on
// the plain, AVX2 and AVX-512 steps, for points held as double, float and
// uint8, on teams of 1, 2, 3 and 15 threads. The cases end where a round's
// columns must be undone or cut: the tolerance met inside a round, maxrank
// inside a round, the progress hook stopping inside a round; and where the
// pending rows' own work matters: pending pivots passed over (a rule of
// rounds of the tests' own that hands out both copies of duplicated
// points), residuals at rounding level, NaN and infinities in the points,
// and fewer points than proposals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "accelerated_reference.h"
#include "accelerated_rule.h"
#include "avx2_icd.h"
#include "avx512_icd.h"
#include "icd_loop.h"
#include "icd_plain.h"
#include "kernel_fixtures.h"
#include "simd_dispatch.h"

namespace tess::test {
namespace {

// The accelerated rule seen as a rule without rounds: the loop asks it for
// one pivot at a time and computes each column on its own, as it does for
// every other rule. The oracle of the rounds.
template <class Rule>
struct OneAtATime {
    Rule rule;
    int32_t operator()(const double* residual, int32_t begin, int32_t end, double trace) {
        return rule(residual, begin, end, trace);
    }
};

// The accelerated rule with its round members, counting the pending pivots
// that the rounds pass over.
template <class Rule>
struct CountingPassOvers {
    Rule rule;
    int64_t* passedOver;
    int32_t operator()(const double* residual, int32_t begin, int32_t end, double trace) {
        return rule(residual, begin, end, trace);
    }
    std::vector<int64_t> pendingPivots() const { return rule.pendingPivots(); }
    int64_t nextPending(const double* residual) {
        const std::vector<int64_t> pending = rule.pendingPivots();
        const int64_t p = rule.nextPending(residual);
        size_t before = 0;
        while (before < pending.size() && pending[before] != p) ++before;
        *passedOver += static_cast<int64_t>(before);
        return p;
    }
    void moved(int64_t a, int64_t b) { rule.moved(a, b); }
};

// A rule of rounds written for these tests, so that pending pivots are
// passed over at will: a round's pending pivots are up to b positions of
// [begin, end) taken in steps of 7 through the next 3 b positions (begin
// first), without repeats; each is handed out in turn, passed over when its
// residual is not above 0.0 then; a round with none takes the greedy pivot.
// On duplicated points the second copy of a pivot is passed over.
struct ScrambledRounds {
    int32_t b;
    std::vector<int64_t> pending;
    size_t next = 0;
    int32_t operator()(const double* residual, int32_t begin, int32_t end, double trace) {
        int64_t p = nextPending(residual);
        if (p < 0) {
            pending.clear();
            next = 0;
            const int64_t span = std::min<int64_t>(int64_t{3} * b, int64_t{end} - begin);
            for (int64_t i = 0; i < span && static_cast<int64_t>(pending.size()) < b; ++i) {
                const int64_t q = begin + i * 7 % span;
                if (std::find(pending.begin(), pending.end(), q) == pending.end())
                    pending.push_back(q);
            }
            p = nextPending(residual);
            if (p < 0) return tess::GreedyPivot{}(residual, begin, end, trace);
        }
        moved(begin, p);
        return static_cast<int32_t>(p);
    }
    std::vector<int64_t> pendingPivots() const {
        return std::vector<int64_t>(pending.begin() + static_cast<std::ptrdiff_t>(next),
                                    pending.end());
    }
    int64_t nextPending(const double* residual) {
        while (next < pending.size()) {
            const int64_t p = pending[next++];
            if (residual[p] > 0.0) return p;
        }
        return -1;
    }
    void moved(int64_t a, int64_t c) { tess::movePending(pending, next, a, c); }
};

// What a factorisation leaves, with the traces its progress hook saw.
struct Factor {
    tess::IcdResult result;
    std::vector<double> G;
    std::vector<int32_t> order;
    std::vector<double> traces;
};

// One factorisation's settings: stopAfter > 0 ends it by the progress hook
// after that column.
struct Settings {
    double tol;
    int32_t maxrank;
    uint64_t seed;
    int32_t proposals;  // a round's; 0: the rule's own count
    int32_t stopAfter;
    int32_t scrambled = 0;  // > 0: ScrambledRounds of that b in place of the accelerated rule
};

std::string describe(const Settings& s) {
    return "tol " + std::to_string(s.tol) + " maxrank " + std::to_string(s.maxrank) + " seed " +
           std::to_string(s.seed) + " proposals " + std::to_string(s.proposals) + " stop after " +
           std::to_string(s.stopAfter) + " scrambled " + std::to_string(s.scrambled);
}

// The loop with the step of Path over the points X (type T) and the
// accelerated rule, in rounds or (oneAtATime) a column at a time.
template <class Path, class Kernel, class T>
Factor factor(const Kernel& kernel, const T* X, int32_t n, const Settings& s, bool oneAtATime,
              int64_t* passedOver = nullptr) {
    Factor f;
    f.G.assign(static_cast<size_t>(n) * static_cast<size_t>(s.maxrank), 0.0);
    f.order.assign(static_cast<size_t>(n), -1);
    const tess::IcdProgress hook = [&](int32_t columns, double trace) {
        f.traces.push_back(trace);
        return s.stopAfter == 0 || columns < s.stopAfter;
    };
    int32_t rounds = 0;
    const tess::PivotSettings pivot{tess::PivotKind::Accelerated, s.seed, s.proposals};
    using Rule = tess::AcceleratedPivot<Kernel, T>;
    const Rule rule(kernel, X, f.G.data(), f.order.data(), n, s.maxrank, pivot, &rounds);
    const tess::IcdStep<Kernel, Path, T> step{kernel, X};
    int64_t unused = 0;
    auto run = [&](auto chosen) {
        using R = decltype(chosen);
        if (oneAtATime)
            return tess::icdLoop(step, n, s.tol, s.maxrank, f.G.data(), f.order.data(),
                                 OneAtATime<R>{chosen}, hook);
        return tess::icdLoop(step, n, s.tol, s.maxrank, f.G.data(), f.order.data(),
                             CountingPassOvers<R>{chosen, passedOver ? passedOver : &unused}, hook);
    };
    f.result = s.scrambled > 0 ? run(ScrambledRounds{s.scrambled, {}, 0}) : run(rule);
    f.result.rounds = rounds;
    return f;
}

// got against want; the traces only when want has them (the reference
// has no progress hook).
void expectSame(const Factor& got, const Factor& want) {
    EXPECT_EQ(got.result.rank, want.result.rank);
    EXPECT_EQ(got.result.rounds, want.result.rounds);
    EXPECT_TRUE(sameBits(got.result.ratio, want.result.ratio, Nans::AnyNan)) << "ratio";
    EXPECT_EQ(got.order, want.order);
    EXPECT_TRUE(sameBits(got.G, want.G, Nans::AnyNan)) << "G";
    if (!want.traces.empty())
        EXPECT_TRUE(sameBits(got.traces, want.traces, Nans::AnyNan)) << "traces seen by the hook";
}

// The points in type T (the values of P, which must be exact in T).
template <class T>
std::vector<T> pointsAs(const Points& P) {
    return std::vector<T>(P.X.begin(), P.X.end());
}

// The points of a mix with every value rounded to float, so that their
// float copy holds the same values.
Points floatPoints(Mix mix, int32_t m, int32_t n, uint64_t seed) {
    Points P = makePoints(mix, m, n, seed);
    for (double& v : P.X) v = static_cast<float>(v);
    return P;
}

// The rounds of every path, point type and team size against want.
template <class Kernel>
void checkEveryWayAgainst(const Factor& want, const Kernel& kernel, const Points& P,
                          const Settings& s, bool bytes, int64_t* passedOver) {
    SCOPED_TRACE(describe(s));
    const std::vector<float> floats = pointsAs<float>(P);
    const std::vector<uint8_t> uint8s = pointsAs<uint8_t>(P);
    for (int threads : {1, 2, 3, 15}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const ThreadScope scope(threads);
        auto onPath = [&](auto path, const char* name) {
            using PathType = decltype(path);
            SCOPED_TRACE(name);
            expectSame(factor<PathType>(kernel, P.data(), P.n, s, false, passedOver), want);
            expectSame(factor<PathType>(kernel, floats.data(), P.n, s, false), want);
            if (bytes) expectSame(factor<PathType>(kernel, uint8s.data(), P.n, s, false), want);
        };
        onPath(tess::PlainIcdPath{}, "plain");
        if (tess::cpuHasAvx2()) onPath(tess::avx2::IcdPath{}, "AVX2");
        if (tess::cpuHasAvx512()) onPath(tess::avx512::IcdPath{}, "AVX-512");
    }
}

// The same against the plain loop a column at a time on doubles and one
// thread.
template <class Kernel>
void checkEveryWay(const Kernel& kernel, const Points& P, const Settings& s, bool bytes,
                   int64_t* passedOver) {
    const Factor want = [&] {
        const ThreadScope one(1);
        return factor<tess::PlainIcdPath>(kernel, P.data(), P.n, s, true);
    }();
    checkEveryWayAgainst(want, kernel, P, s, bytes, passedOver);
}

// The traces a column at a time (plain, one thread), for tolerances that
// stop the loop after a given column.
template <class Kernel>
std::vector<double> tracesOf(const Kernel& kernel, const Points& P, const Settings& s) {
    const ThreadScope one(1);
    return factor<tess::PlainIcdPath>(kernel, P.data(), P.n, s, true).traces;
}

// checkEveryWay of base stopped after each column c of `columns` (those
// that base reaches): by a tolerance equal to the trace after c (not
// strictly above it), and by the progress hook.
template <class Kernel>
void checkStopsAfter(const Kernel& kernel, const Points& P, const Settings& base,
                     const std::vector<int32_t>& columns, int64_t* passedOver) {
    const std::vector<double> traces = tracesOf(kernel, P, base);
    for (int32_t c : columns) {
        if (traces.size() < static_cast<size_t>(c)) continue;
        Settings tol = base;
        tol.tol = traces[static_cast<size_t>(c - 1)];
        checkEveryWay(kernel, P, tol, true, passedOver);
        Settings hooked = base;
        hooked.stopAfter = c;
        checkEveryWay(kernel, P, hooked, true, passedOver);
    }
}

TEST(AcceleratedRounds, MatchOneColumnAtATimeOnEveryPathTypeAndTeam) {
    const Points P = makePoints(Mix::Sift, 16, 500, 31);
    const tess::Chi2Kernel chi2{1.0 / meanChi2Distance(P, 50), P.m};
    // Rounds of the rule's own count and of a few proposals (many rounds,
    // most columns inside one); maxrank inside a round.
    for (const Settings& s :
         {Settings{0.0, 90, 1, 0, 0}, {0.0, 60, 7, 9, 0}, {0.0, 23, 3, 0, 0}, {0.0, 17, 0, 5, 0}})
        checkEveryWay(chi2, P, s, true, nullptr);
    // The tolerance met inside a round, and the hook stopping there.
    checkStopsAfter(chi2, P, Settings{0.0, 60, 5, 9, 0}, {1, 4, 13, 30, 59}, nullptr);
}

// Duplicated points run to the end (tolerance -1, past the rank of the
// distinct points): residuals at rounding level and rounds with nothing to
// draw from. NaN and infinities; one and two points, and fewer points than
// proposals.
TEST(AcceleratedRounds, DuplicatesNansAndFewPoints) {
    for (uint64_t seed : {0, 1, 2, 3}) {
        const Points dup = makePoints(Mix::Duplicates, 13, 60, 40 + seed);
        const tess::Chi2Kernel chi2{1.0 / meanChi2Distance(dup, 30), dup.m};
        checkEveryWay(chi2, dup, Settings{-1.0, 61, seed, 0, 0}, true, nullptr);
        checkEveryWay(chi2, dup, Settings{-1.0, 61, seed, 12, 0}, true, nullptr);
        const Points special = floatPoints(Mix::Special, 6, 40, 50 + seed);
        const tess::RbfKernel rbf{0.05, special.m};
        const tess::Chi2Kernel chi2Special{0.3, special.m};
        checkEveryWay(rbf, special, Settings{0.0, 30, seed, 0, 0}, false, nullptr);
        checkEveryWay(chi2Special, special, Settings{-1.0, 41, seed, 6, 0}, false, nullptr);
        for (int32_t n : {1, 2, 5}) {
            SCOPED_TRACE(testing::Message() << n << " points");
            const Points few = makePoints(Mix::Sift, 8, n, 60 + seed);
            const tess::Chi2Kernel chi2Few{0.01, few.m};
            checkEveryWay(chi2Few, few, Settings{0.0, n + 2, seed, 7, 0}, true, nullptr);
            checkEveryWay(chi2Few, few, Settings{-1.0, n, seed, 0, 0}, true, nullptr);
        }
    }
}

// The loop's own handling of passed-over pending pivots, which the
// accelerated rule meets only by rounding (its block rejects exact copies):
// a rule of rounds that hands out both copies of duplicated points, run to
// the end, stopped by the tolerance and by the hook inside rounds.
TEST(AcceleratedRounds, PassedOverPendingPivotsOfAnyRule) {
    int64_t passedOver = 0;
    for (uint64_t seed : {0, 1}) {
        const Points dup = makePoints(Mix::Duplicates, 13, 90, 80 + seed);
        const tess::Chi2Kernel chi2{1.0 / meanChi2Distance(dup, 30), dup.m};
        for (int32_t b : {1, 4, 16, 90}) {
            const Settings all{-1.0, 91, seed, 0, 0, b};
            checkEveryWay(chi2, dup, all, true, &passedOver);
            checkStopsAfter(chi2, dup, all, {3, 11, 26}, &passedOver);
        }
    }
    EXPECT_GT(passedOver, 0) << "no pending pivot was passed over";
}

// The rounds of every path, point type and team against the rule written
// again (own generator, own loop), where a round is cut by the tolerance or
// by maxrank.
TEST(AcceleratedRounds, MatchTheReference) {
    const Points P = makePoints(Mix::Sift, 16, 400, 33);
    const tess::Chi2Kernel chi2{1.0 / meanChi2Distance(P, 50), P.m};
    const std::vector<double> traces = tracesOf(chi2, P, Settings{0.0, 50, 2, 8, 0});
    for (const Settings& s : {Settings{0.0, 50, 2, 8, 0},
                              {traces[20], 50, 2, 8, 0},
                              {traces[36], 50, 2, 8, 0},
                              {0.0, 45, 9, 0, 0},
                              {0.0, 11, 4, 0, 0}}) {
        const AcceleratedReference ref =
            referenceAccelerated([&](int32_t a, int32_t b) { return chi2(P.point(a), P.point(b)); },
                                 P.n, s.tol, s.maxrank, s.seed, s.proposals);
        Factor want;
        want.result = tess::IcdResult{ref.factor.rank, ref.factor.ratio, ref.rounds};
        want.G = ref.factor.G;
        want.order = ref.factor.order;
        checkEveryWayAgainst(want, chi2, P, s, true, nullptr);
    }
}

}  // namespace
}  // namespace tess::test
