// The in-memory pivoted incomplete Cholesky factorisation loop, written once
// for every path: the set-up, the swap, the pivot entry, the residual trace,
// the choice of the next pivot and the stopping rules. The work of a step on
// the rows below the pivot (kernel column, elimination, scaling, residuals)
// comes from a step policy: the plain one (icd_plain.h) is the reference
// arithmetic, the AVX2 one (avx2_icd.h) reproduces its bits.
//
// A step policy is a type with
//   void rows(double* G, int32_t n, int32_t k, const int32_t* order,
//             int32_t begin, int32_t end, double* residual) const;
// which, for the rows j in [begin, end) (k < begin <= end <= n) of G (n rows,
// column-major, column t at G + t * n, 64-bit offsets), with G(k, k) the
// pivot entry and residual[j] = 1.0 less G(j, t)^2 for t = 0..k-1 in that
// order:
//   G(j, k) = kernel(point order[k], point order[j]),
//     less G(j, t) * G(k, t) for t = 0..k-1 in that order,
//     divided by G(k, k);
//   residual[j] = residual[j] less G(j, k)^2 (the same value as 1.0 less
//     G(j, t)^2 for t = 0..k in that order).
// Every row is its own chain of operations, so the rows may be split into
// ranges and taken in any grouping with the same bits. IcdStep builds a
// policy from a path's kernel column and elimination.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernel_functions.h"
#include "pivot_settings.h"
#include "random_pivot.h"
#include "thread_count.h"
#include "thread_team.h"

namespace tess {

struct IcdResult {
    int32_t rank = 0;    // columns computed
    double ratio = 0.0;  // final residual trace / initial trace
    int32_t rounds = 0;  // the pivot rule's rounds (accelerated_rule.h); else rank
};

// The best pivot found in a range of positions: the strictly largest
// residual above 0.0 (NaN never is), at its lowest position.
struct PivotCandidate {
    double residual = 0.0;
    int32_t position = -1;  // -1: no residual above 0.0 in the range
};

// The candidate of positions [begin, end). Reads residual[begin..end).
inline PivotCandidate greedyCandidate(const double* residual, int32_t begin, int32_t end) {
    PivotCandidate best;
    for (int32_t j = begin; j < end; ++j) {
        if (residual[j] > best.residual) best = PivotCandidate{residual[j], j};
    }
    return best;
}

// The candidate of two adjacent ranges from theirs, lower positions first:
// the larger residual, the lower range on a tie. Combining the candidates of
// consecutive ranges from left to right gives the candidate of their union.
inline PivotCandidate betterCandidate(const PivotCandidate& lower, const PivotCandidate& higher) {
    return higher.residual > lower.residual ? higher : lower;
}

// The pivot rule of the factorisation: the next pivot is the lowest position
// in [begin, end) with the strictly largest residual above 0.0, or begin
// when there is none. trace is the residual trace of the range (unused
// here; a rule that draws pivots in proportion to their residuals needs it).
struct GreedyPivot {
    int32_t operator()(const double* residual, int32_t begin, int32_t end, double /*trace*/) const {
        const PivotCandidate best = greedyCandidate(residual, begin, end);
        return best.position < 0 ? begin : best.position;
    }
};

// The random pivot rule (random_pivot.h): the pivot of iteration begin drawn
// from positions [begin, end) in proportion to their residuals, with the
// seed; the greedy rule's choice when there is nothing to draw from (no
// residual above 0.0, or an infinite sum).
struct RandomPivot {
    uint64_t seed = 0;
    int32_t operator()(const double* residual, int32_t begin, int32_t end, double trace) const {
        const int32_t drawn = randomPivot(residual, begin, end, seed);
        return drawn < 0 ? GreedyPivot{}(residual, begin, end, trace) : drawn;
    }
};

// factor(rule) with the rule that pivot names: GreedyPivot or
// RandomPivot{pivot.seed}; returns what factor returns.
template <class Factor>
auto withPivotRule(const PivotSettings& pivot, Factor&& factor) {
    if (pivot.kind == PivotKind::Random) return factor(RandomPivot{pivot.seed});
    return factor(GreedyPivot{});
}

// The residual trace of positions [begin, end): residual[begin] +
// residual[begin + 1] + ... added in position order from 0.0.
inline double residualTrace(const double* residual, int32_t begin, int32_t end) {
    double R = 0.0;
    for (int32_t j = begin; j < end; ++j) R = residual[j] + R;
    return R;
}

// The same trace of positions [begin, end) when positions begin and p (in
// [begin, end)) of `residual` have been swapped since: the values taken in
// the order they had before the swap, so the bits of residualTrace then.
inline double residualTraceBeforeSwap(const double* residual, int32_t begin, int32_t end,
                                      int32_t p) {
    if (p == begin) return residualTrace(residual, begin, end);
    double R = residual[p] + 0.0;  // position begin held residual[p]
    for (int32_t j = begin + 1; j < p; ++j) R = residual[j] + R;
    R = residual[begin] + R;  // and position p residual[begin]
    for (int32_t j = p + 1; j < end; ++j) R = residual[j] + R;
    return R;
}

// The step policy of a path: Path::column(kernel, X, pivot, order, begin,
// end, out) writes the kernel column as kernelColumnPlain does, and
// Path::eliminate(G, n, k, begin, end, residual) does the elimination, the
// scaling and the residuals of the rows as described above.
// X's element type T is one of the input types (input_types.h).
template <class Kernel, class Path, class T = double>
struct IcdStep {
    const Kernel& kernel;
    const T* X;  // the points, point-major

    void rows(double* G, int32_t n, int32_t k, const int32_t* order, int32_t begin, int32_t end,
              double* residual) const {
        Path::column(kernel, X, pointAt(X, kernel.m, order[k]), order, begin, end,
                     G + static_cast<int64_t>(k) * n);
        Path::eliminate(G, n, k, begin, end, residual);
    }
};

// Whether a step policy has a kernel member with a feature count m.
template <class Step>
constexpr auto hasKernel(int) -> decltype(std::declval<const Step&>().kernel.m, bool()) {
    return true;
}
template <class Step>
constexpr bool hasKernel(...) {
    return false;
}

// A per-column progress hook: called with the columns done and the residual
// trace R after each column, on thread 0 of the team (the calling thread)
// between the barriers of a step (never concurrently); returning false stops
// the factorisation after that column. It must not throw. An empty hook
// costs nothing.
using IcdProgress = std::function<bool(int32_t columns, double residualTrace)>;

// The fewest kernel terms (rows x features) a thread of the factorisation
// takes a column: fewer do not repay the team's meeting of a step. Measured
// (N from 1000 to 16000, rank 100, teams of 1 to 15 on 15 cores): with
// M = 128 a second thread paid off from about 1000 rows each, with M = 16
// only from about 8000; the same work a thread, 2^17 terms (1024 rows of
// 128 features).
constexpr int64_t kLeastTermsEach = int64_t{1} << 17;

// The kernel terms of a row of a step: its kernel's features (Step::kernel.m,
// at least 1), or 128 for a step without a kernel member.
template <class Step>
int64_t termsPerRow(const Step& step) {
    if constexpr (hasKernel<Step>(0))
        return std::max<int64_t>(1, step.kernel.m);
    else
        return 128;
}

// Whether a pivot rule has its team form a round of pivots: a rule with
//   bool roundDue(const double* residual, int32_t begin, int32_t end)
// asked on thread 0 right before the rule is asked for step begin's pivot,
// true when every thread of the team is to call drawOnTeam(team) first.
template <class Rule>
constexpr auto drawsOnTeam(int) -> decltype(std::declval<Rule&>().roundDue(nullptr, 0, 0), bool()) {
    return true;
}
template <class Rule>
constexpr bool drawsOnTeam(...) {
    return false;
}

// Swaps positions k and p of a factorisation (the points in order, their
// residuals when residual is not null, their rows of G in the finished
// columns 0..k-1; G n rows, column-major). Its own inverse.
inline void swapPositions(double* G, int32_t n, int32_t* order, double* residual, int32_t k,
                          int32_t p) {
    if (p == k) return;
    const int64_t N = n;
    std::swap(order[k], order[p]);
    if (residual) std::swap(residual[k], residual[p]);
    for (int32_t t = 0; t < k; ++t) std::swap(G[t * N + k], G[t * N + p]);
}

namespace detail {

// The greedy factorisation on a team of two or more threads, from the state
// icdLoop leaves after the set-up (step k = 0 started when running). One
// meeting of the team per column, and no serial pass over the rows:
// - each block of rows finds its own pivot candidate right after its step,
//   and thread 0 combines the blocks' candidates in position order at the
//   meeting (the strictly largest, the lowest position on a tie: the
//   choice of one scan in position order);
// - the residual trace is one chain of additions in position order and
//   stays one: thread 0 adds the trace of step k while the team already
//   computes step k + 1 (started as soon as its pivot is known), which
//   writes its residuals into a second array so that those of step k stay
//   as they were. At the next meeting the trace decides: when the loop
//   should have stopped after step k (trace not above tol, or the progress
//   hook said so), step k + 1 is undone (its column back to 0.0, its swap
//   swapped back), which leaves what the loop on one thread leaves.
template <class Step>
IcdResult icdLoopGreedyTeam(const Step& step, int32_t n, double tol, int32_t maxrank, double* G,
                            int32_t* order, const IcdProgress& progress, int threads,
                            std::vector<double>& residual) {
    const int64_t N = n;
    const double T = static_cast<double>(n) * kKernelDiagonal;
    double R = T;
    int32_t k = 0;
    if (!(R > tol && k < maxrank && k < n)) return IcdResult{k, R / T};

    // The residuals after the newest finished step (cur, with the swap of
    // the step in progress applied) and those the step in progress writes.
    std::vector<double> spare(static_cast<size_t>(n));
    double* cur = residual.data();
    double* next = spare.data();
    std::vector<PivotCandidate> found(static_cast<size_t>(4 * threads + n / 1024 + 2));
    bool traceOwed = false;   // the trace of step k - 1 is not yet added
    int32_t swappedWith = k;  // the position step k swapped with k
    bool done = false;
    double owed = 0.0;  // thread 0's trace of step k - 1, once added

    // Swaps positions k and p (residuals in cur) and sets the pivot entry.
    auto startStep = [&](int32_t p) {
        swapPositions(G, n, order, cur, k, p);
        G[k * N + k] = std::sqrt(cur[k]);
        swappedWith = p;
    };
    // Undoes step k, which was started (and computed) ahead of its turn.
    auto undoStep = [&] {
        for (int32_t j = k; j < n; ++j) G[k * N + j] = 0.0;
        swapPositions(G, n, order, nullptr, k, swappedWith);
    };

    runTeam(threads, [&](const ThreadTeam& team) {
        // done, k, cur, next, traceOwed and swappedWith change only in the
        // serial section, between meetings of the team.
        while (!done) {
            if (team.index() == 0 && traceOwed)
                owed = residualTraceBeforeSwap(cur, k, n, swappedWith);
            team.forEachBlockThenSerial(
                k + 1, n,
                [&](int64_t b, const RowRange& rows) {
                    std::copy(cur + rows.begin, cur + rows.end, next + rows.begin);
                    step.rows(G, n, k, order, rows.begin, rows.end, next);
                    found[static_cast<size_t>(b)] = greedyCandidate(next, rows.begin, rows.end);
                },
                [&] {
                    if (traceOwed) {
                        R = owed;
                        const bool carryOn = !progress || progress(k, R);
                        if (!(R > tol) || !carryOn) {
                            undoStep();
                            done = true;
                            return;
                        }
                    }
                    PivotCandidate best;
                    const int64_t blocks = team.blocks(k + 1, n).count;
                    for (int64_t b = 0; b < blocks; ++b)
                        best = betterCandidate(best, found[static_cast<size_t>(b)]);
                    std::swap(cur, next);
                    ++k;
                    if (k < maxrank && k < n) {
                        startStep(best.position < 0 ? k : best.position);
                        traceOwed = true;
                    } else {
                        R = residualTrace(cur, k, n);
                        if (progress) progress(k, R);
                        done = true;
                    }
                });
        }
    });
    return IcdResult{k, R / T};
}

}  // namespace detail

// Factors the kernel matrix of n points as K(P, P) ~ G G' with the step
// policy's arithmetic.
//   G      n x maxrank doubles, column-major, zero-filled by the caller;
//          filled in place (entry (i, t) at t * n + i, 64-bit index).
//   order  n entries, written: order[i] is the 0-based point at position i.
// The kernel diagonal is kKernelDiagonal (1.0) for every point, so the
// initial trace T is n (a sum of n ones, exact in double) and every residual
// starts at 1.0. Stops before a step when the residual trace is not strictly
// above tol (NaN included), when maxrank columns are done, or when every
// point is a pivot. The first pivot is pivotRule(residual, 0, n, T) (every
// residual 1.0: position 0 for the greedy rule), the next one
// pivotRule(residual, k + 1, n, R) after step k, R the residual trace of the
// positions below k in position order; the rule is asked only when a step
// follows. The residuals move with their points on a swap. Returns the rank
// and R / T.
// The rows of each step are split in blocks among teamSize(n x features,
// kLeastTermsEach) threads (thread_count.h) in one team that lives across the steps. With the
// greedy rule the team meets once a column (detail::icdLoopGreedyTeam: the
// pivot found by the blocks, the trace added while the next step runs);
// with another rule the swap, the trace and the pivot choice run on one
// thread between meetings, except the work of a round of a rule that draws
// on the team (drawsOnTeam: one more meeting a round). Every thread count
// gives the bits of one.
// Allocates one array of n doubles (two on a team with the greedy rule; may
// throw std::bad_alloc) and the team's threads; throws
// std::invalid_argument for a bad TESS_THREADS. progress, when set, sees
// every column (a false return ends the loop there, the rank being the
// columns done).
template <class Step, class PivotRule = GreedyPivot>
IcdResult icdLoop(const Step& step, int32_t n, double tol, int32_t maxrank, double* G,
                  int32_t* order, PivotRule pivotRule = PivotRule{},
                  const IcdProgress& progress = {}) {
    const int64_t N = n;
    std::vector<double> residual(static_cast<size_t>(n), kKernelDiagonal);
    for (int32_t i = 0; i < n; ++i) order[i] = i;
    const int threads = teamSize(int64_t{n} * termsPerRow(step), kLeastTermsEach);
    if constexpr (std::is_same_v<PivotRule, GreedyPivot>) {
        // The first pivot is position 0 (every residual 1.0), without a swap.
        if (threads > 1) {
            if (n > 0 && static_cast<double>(n) * kKernelDiagonal > tol && maxrank > 0)
                G[0] = std::sqrt(residual[0]);
            return detail::icdLoopGreedyTeam(step, n, tol, maxrank, G, order, progress, threads,
                                             residual);
        }
    }

    const double T = static_cast<double>(n) * kKernelDiagonal;
    double R = T;
    int32_t k = 0;
    bool stopped = false;  // by the progress hook
    auto running = [&] { return R > tol && k < maxrank && k < n && !stopped; };
    // Swaps positions k and p (the points, their residuals, their rows of G
    // in the finished columns) and sets the pivot entry of step k.
    auto startStep = [&](int32_t p) {
        swapPositions(G, n, order, residual.data(), k, p);
        G[k * N + k] = std::sqrt(residual[k]);
    };

    // Step k's pivot, with trace the residual trace; a rule that forms a
    // round on the team leaves the step to start after the team's round.
    bool drawDue = false;
    auto choosePivot = [&](double trace) {
        if constexpr (drawsOnTeam<PivotRule>(0))
            if ((drawDue = pivotRule.roundDue(residual.data(), k, n))) return;
        startStep(pivotRule(residual.data(), k, n, trace));
    };

    if (running()) choosePivot(T);
    runTeam(threads, [&](const ThreadTeam& team) {
        // Every thread reads R, k and drawDue only between the barriers of
        // serial(), where thread 0 alone writes them.
        while (running()) {
            if constexpr (drawsOnTeam<PivotRule>(0)) {
                if (drawDue) {
                    pivotRule.drawOnTeam(team);
                    team.serial([&] {
                        drawDue = false;
                        startStep(pivotRule(residual.data(), k, n, R));
                    });
                }
            }
            team.forEachBlock(k + 1, n, [&](const RowRange& rows) {
                step.rows(G, n, k, order, rows.begin, rows.end, residual.data());
            });
            team.serial([&] {
                R = residualTrace(residual.data(), k + 1, n);
                ++k;
                if (progress && !progress(k, R)) stopped = true;
                if (running()) choosePivot(R);
            });
        }
    });
    return IcdResult{k, R / T};
}

}  // namespace tess
