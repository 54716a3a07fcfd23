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

// A per-column progress hook: called with the columns done and the residual
// trace R after each column, on thread 0 of the team (the calling thread)
// between the barriers of a step (never concurrently); returning false stops
// the factorisation after that column. It must not throw. An empty hook
// costs nothing.
using IcdProgress = std::function<bool(int32_t columns, double residualTrace)>;

// The fewest rows a thread of the factorisation takes: fewer do not repay the
// barriers of a step.
constexpr int32_t kLeastRowsEach = 1024;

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
// The rows of each step are split in blocks among teamSize(n, kLeastRowsEach)
// threads (thread_count.h) in one team that lives across the steps; the swap,
// the trace and the pivot choice run on one thread between barriers, so every
// thread count gives the bits of one. Allocates one array of n doubles (may
// throw std::bad_alloc) and the team's threads; throws std::invalid_argument
// for a bad TESS_THREADS. progress, when set, sees every column (a false
// return ends the loop there, the rank being the columns done).
template <class Step, class PivotRule = GreedyPivot>
IcdResult icdLoop(const Step& step, int32_t n, double tol, int32_t maxrank, double* G,
                  int32_t* order, PivotRule pivotRule = PivotRule{},
                  const IcdProgress& progress = {}) {
    const int64_t N = n;
    std::vector<double> residual(static_cast<size_t>(n), kKernelDiagonal);
    for (int32_t i = 0; i < n; ++i) order[i] = i;

    const double T = static_cast<double>(n) * kKernelDiagonal;
    double R = T;
    int32_t k = 0;
    bool stopped = false;  // by the progress hook
    auto running = [&] { return R > tol && k < maxrank && k < n && !stopped; };
    // Swaps positions k and p (the points, their residuals, their rows of G
    // in the finished columns) and sets the pivot entry of step k.
    auto startStep = [&](int32_t p) {
        if (p != k) {
            std::swap(order[k], order[p]);
            std::swap(residual[k], residual[p]);
            for (int32_t t = 0; t < k; ++t) std::swap(G[t * N + k], G[t * N + p]);
        }
        G[k * N + k] = std::sqrt(residual[k]);
    };

    if (running()) startStep(pivotRule(residual.data(), 0, n, T));
    const int threads = teamSize(n, kLeastRowsEach);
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
