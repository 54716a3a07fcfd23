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

#include "accelerated_pivot.h"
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
// asked on thread 0 right before the rule is asked for the first pivot of a
// round (detail::icdLoopRounds), true when every thread of the team is to
// call drawOnTeam(team) first.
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

// Swaps the rows of positions a and b whole: their points in order, their
// residuals and their entries in G's columns 0..columns-1 (G n rows,
// column-major). Its own inverse. Allocates nothing.
inline void swapRows(double* G, int32_t n, int32_t* order, double* residual, int32_t a, int32_t b,
                     int32_t columns) {
    if (a == b) return;
    const int64_t N = n;
    std::swap(order[a], order[b]);
    std::swap(residual[a], residual[b]);
    for (int32_t t = 0; t < columns; ++t) std::swap(G[t * N + a], G[t * N + b]);
}

// Whether a pivot rule hands out its pivots in rounds known before their
// columns (AcceleratedPivot, accelerated_rule.h): members pendingPivots(),
// nextPending(residual) and moved(a, b).
template <class Rule>
constexpr auto handsOutRounds(int) -> decltype(std::declval<Rule&>().pendingPivots(), bool()) {
    return true;
}
template <class Rule>
constexpr bool handsOutRounds(...) {
    return false;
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

// The rows a block of a round's pass takes: the block's rows of G in the
// columns done (rows x columns x 8 bytes) stay within about 1 MB, a core's
// second-level cache, while the round's columns pass over them; 64 to 1024
// rows, a multiple of 16 (whole vectors of every path). Measured at rank
// 1000 on 25,846 SIFT descriptors, one thread: blocks of 64 to 256 rows
// within 5 % of each other, 16 rows 1.6x slower.
inline int32_t roundBlockRows(int32_t columns) {
    const int64_t rows = (int64_t{1} << 17) / std::max<int64_t>(columns, 1);
    return static_cast<int32_t>(std::clamp<int64_t>(rows / 16 * 16, 64, 1024));
}

// The factorisation with a rule that hands out its pivots in rounds
// (handsOutRounds), from the state icdLoop leaves after the set-up. The
// loop of one column at a time reads every row's G(j, 0..k-1) from memory
// for each column k; here a round's columns are computed row block by row
// block, each block taking all the round's columns while its rows of G stay
// in the cache. Every entry keeps the arithmetic and the order of the loop
// of one column at a time (each column is the step's rows() on the block,
// in column order), and so do the pivot order, the traces, the stops and
// the progress calls. A round, with k0 columns done:
// 1. The rule's first pivot of the round (which starts the round) and its
//    swap, as the loop makes them; then the pending pivots' rows, pivot
//    by pivot in order: a pending pivot's entries in the round's earlier
//    columns and its residual at its turn must be known before its column
//    (the residual decides whether the rule passes it over, and its row is
//    the column's G(k, t)). The pending rows are placed right below the
//    newest pivot so that each column is one range of rows for the step.
//    Those placing swaps are the loop's own swaps of the pivots to come, in
//    its order, made early: rows move whole and a row's values do not
//    depend on its position, so only the swaps' sequence matters. When the
//    rule passes one over, the placing swaps not yet used are undone and the
//    rows after it placed again; the ones never used are undone at the end.
// 2. The other rows (every position after the round's pivots) in blocks on
//    the team, each block through the round's columns in order. The pending
//    rows not used (passed over, or past maxrank) are among them again,
//    from the residual they had at the round's start.
// 3. The traces after each column, in the loop's order: the residuals are
//    replayed from the round's start through the loop's swaps, so that each
//    trace adds the same values in the same position order. The stop (the
//    trace not above tol, maxrank, n, the progress hook) is decided column
//    by column; a stop inside the round undoes the columns after it (back to
//    0.0), their swaps and their residual updates.
template <class Step, class Rule>
IcdResult icdLoopRounds(const Step& step, int32_t n, double tol, int32_t maxrank, double* G,
                        int32_t* order, Rule& rule, const IcdProgress& progress, int threads,
                        std::vector<double>& residual) {
    const int64_t N = n;
    const double T = static_cast<double>(n) * kKernelDiagonal;
    double R = T;
    int32_t k = 0;
    bool done = !(R > tol && k < maxrank && k < n);
    if (done) return IcdResult{k, R / T};

    std::vector<double> replay(static_cast<size_t>(n));  // the loop's residuals, replayed
    std::vector<int32_t> rowAt(static_cast<size_t>(n));  // final position of each replayed row
    std::vector<std::pair<int32_t, int32_t>> swaps;      // the loop's swaps of the round, (k, p)
    int32_t end = 0;                                     // the columns done after the round

    // Step 1 (thread 0): from k0 = k columns done, the round's pivots and
    // their rows; returns the columns done after the round.
    auto pivotRows = [&]() -> int32_t {
        const int32_t k0 = k;
        std::copy(residual.begin(), residual.end(), replay.begin());
        swaps.clear();
        const int32_t first = rule(residual.data(), k0, n, R);
        swaps.emplace_back(k0, first);
        swapPositions(G, n, order, residual.data(), k0, first);
        G[k0 * N + k0] = std::sqrt(residual[k0]);

        std::vector<int64_t> pending = rule.pendingPivots();  // all after k0
        const size_t count = pending.size();
        std::vector<double> start(count);  // each pending row's residual at the start
        for (size_t i = 0; i < count; ++i) start[i] = residual[static_cast<size_t>(pending[i])];
        std::vector<char> used(count, 0);
        std::vector<std::pair<int32_t, int32_t>> placing;  // placing swaps not yet used
        int32_t col = k0;                                  // the newest pivot's column
        size_t next = 0;    // the first pending row neither used nor passed over
        int32_t cols = k0;  // the columns written in the pending rows
        auto swapPending = [&](int32_t a, int32_t b) {
            swapRows(G, n, order, residual.data(), a, b, cols);
            rule.moved(a, b);
            movePending(pending, 0, a, b);
        };
        auto place = [&] {
            for (size_t i = next; i < count; ++i) {
                const int32_t to = col + 1 + static_cast<int32_t>(i - next);
                placing.emplace_back(to, static_cast<int32_t>(pending[i]));
                swapPending(to, static_cast<int32_t>(pending[i]));
            }
            std::reverse(placing.begin(), placing.end());  // the next one to use last
        };
        auto unplace = [&] {
            for (const auto& [a, b] : placing) swapPending(a, b);
            placing.clear();
        };
        place();
        while (col + 1 < maxrank && col + 1 < n) {
            // The pending rows sit at [col + 1, rowsEnd), in order.
            const int32_t rowsEnd = col + 1 + static_cast<int32_t>(count - next);
            if (col + 1 < rowsEnd) step.rows(G, n, col, order, col + 1, rowsEnd, residual.data());
            cols = col + 1;
            const int64_t p = rule.nextPending(residual.data());
            if (p < 0) break;
            size_t j = next;
            while (pending[j] != p) ++j;
            if (j != next) {  // next .. j - 1 passed over
                unplace();
                next = j;
                place();
            }
            swaps.push_back(placing.back());
            placing.pop_back();
            used[next++] = 1;
            ++col;
            G[col * N + col] = std::sqrt(residual[col]);
        }
        cols = col + 1;
        unplace();
        for (size_t i = 0; i < count; ++i)
            if (!used[i]) residual[static_cast<size_t>(pending[i])] = start[i];
        return col + 1;
    };

    // Step 3 (thread 0): the traces of columns k .. end - 1 and the stop.
    auto finishRound = [&] {
        const int32_t k0 = k;
        for (int32_t j = 0; j < n; ++j) rowAt[j] = j;
        for (size_t i = swaps.size(); i-- > 0;)
            std::swap(rowAt[swaps[i].first], rowAt[swaps[i].second]);
        for (int32_t c = k0; c < end; ++c) {
            const auto [a, b] = swaps[static_cast<size_t>(c - k0)];
            std::swap(rowAt[a], rowAt[b]);
            std::swap(replay[a], replay[b]);
            const double* g = G + c * N;
            double trace = 0.0;
            for (int32_t j = c + 1; j < n; ++j) {
                const double v = g[rowAt[j]];
                replay[j] = replay[j] - v * v;
                trace = replay[j] + trace;
            }
            R = trace;
            k = c + 1;
            const bool carryOn = !progress || progress(k, R);
            if (!(R > tol && k < maxrank && k < n && carryOn)) {
                done = true;
                break;
            }
        }
        if (k == end) return;
        // Stopped after column k: the later columns, their swaps (rows whole
        // in the columns kept) and their residuals are undone.
        for (int32_t c = k; c < end; ++c) std::fill(G + c * N, G + (c + 1) * N, 0.0);
        for (size_t i = swaps.size(); i-- > static_cast<size_t>(k - k0);)
            swapRows(G, n, order, residual.data(), swaps[i].first, swaps[i].second, k);
        std::copy(replay.begin(), replay.end(), residual.begin());
    };

    bool drawDue = false;  // a round's block is due (the rule draws on the team)
    runTeam(threads, [&](const ThreadTeam& team) {
        // done, k, end and drawDue change only in the serial sections.
        while (!done) {
            if constexpr (drawsOnTeam<Rule>(0)) {
                // The round's block formed by the team when one is due.
                team.serial([&] { drawDue = rule.roundDue(residual.data(), k, n); });
                if (drawDue) rule.drawOnTeam(team);
            }
            team.serial([&] { end = pivotRows(); });
            const int32_t rows = roundBlockRows(end);
            const int64_t blocks = (int64_t{n} - end + rows - 1) / rows;
            team.forEachDynamic(blocks, [&](int64_t b) {
                const int32_t first = static_cast<int32_t>(end + b * rows);
                const int32_t last =
                    static_cast<int32_t>(std::min<int64_t>(n, first + int64_t{rows}));
                for (int32_t c = k; c < end; ++c)
                    step.rows(G, n, c, order, first, last, residual.data());
            });
            team.serial(finishRound);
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
// with a rule that hands out its pivots in rounds (the accelerated rule) the
// team forms each round's block when the rule draws on the team (drawsOnTeam:
// one more meeting a round), computes the round's columns in row blocks and
// meets three times a round (detail::icdLoopRounds); with another rule the
// swap, the trace and the pivot choice run on one thread between meetings.
// Every thread count gives the bits of one, and the rounds the bits of one column at a
// time. The rounds allocate two arrays of n more (doubles, 32-bit integers).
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
    if constexpr (handsOutRounds<PivotRule>(0)) {
        return detail::icdLoopRounds(step, n, tol, maxrank, G, order, pivotRule, progress, threads,
                                     residual);
    } else if constexpr (std::is_same_v<PivotRule, GreedyPivot>) {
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

    if (running()) startStep(pivotRule(residual.data(), 0, n, T));
    runTeam(threads, [&](const ThreadTeam& team) {
        // Every thread reads R and k only between the barriers of serial(),
        // where thread 0 alone writes them.
        while (running()) {
            team.forEachBlock(k + 1, n, [&](const RowRange& rows) {
                step.rows(G, n, k, order, rows.begin, rows.end, residual.data());
            });
            team.serial([&] {
                R = residualTrace(residual.data(), k + 1, n);
                ++k;
                if (progress && !progress(k, R)) stopped = true;
                if (running()) startStep(pivotRule(residual.data(), k, n, R));
            });
        }
    });
    return IcdResult{k, R / T};
}

}  // namespace tess
