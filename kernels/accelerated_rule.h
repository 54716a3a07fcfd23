// The accelerated random pivot rule (pivot/accelerated_pivot.h) as a pivot
// rule of the in-memory loop (icd_loop.h), and the choice among the three
// rules that the in-memory factorisations make from PivotSettings.
//
// The loop asks the rule for each pivot in turn, right before its step. The
// rule keeps the pivots that its last round accepted and hands them out in
// the order accepted; when it holds none it starts round r (0, 1, ...):
// with the proposals placed over the loop's residuals of the positions not
// yet pivots, the block below the diagonal
//   H(i, l) = kKernelDiagonal when p_i and p_l are the same position,
//             kernel(point at p_l, point at p_i) otherwise,
//             less G(p_i, t) * G(p_l, t) for t = 0 .. k-1 in that order
// (in the columns of the accepted proposals only; formed by the loop's
// team: roundDue, drawOnTeam), and the accepted proposals as pending
// pivots. The loop then computes the round's columns together, row block
// by row block (icd_loop.h), each entry with the path's step exactly as for
// any other rule. A pending pivot whose
// residual is no longer above 0.0 when its turn comes (rounding can make it
// so where the block said otherwise) is passed over; a round with no
// residual above 0.0 or an infinite sum takes the greedy pivot as its only
// one. So the pivots, and every bit of G, depend on the data, the seed and
// the proposals' count alone: not on the path or the threads.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "accelerated_pivot.h"
#include "icd_loop.h"
#include "kernel_functions.h"
#include "pivot_settings.h"

namespace tess {

template <class Kernel, class T = double>
class AcceleratedPivot {
  public:
    // The rule over the factorisation of the n points of X by kernel into G
    // (n rows, column-major) with the positions' points in order, up to
    // maxrank columns. *rounds receives the rounds started. Reads G and
    // order when asked for a pivot, never writes them.
    AcceleratedPivot(const Kernel& kernel, const T* X, const double* G, const int32_t* order,
                     int32_t n, int32_t maxrank, const PivotSettings& pivot, int32_t* rounds)
        : kernel_(&kernel),
          X_(X),
          G_(G),
          order_(order),
          n_(n),
          maxrank_(maxrank),
          rounds_(rounds),
          state_(pivot.seed, pivot.proposals) {}

    // On thread 0 before step begin's pivot is asked for (positions
    // [begin, end), end = n): true when the step waits for a round that
    // every thread of the team forms (drawOnTeam) before operator() is
    // asked. Starts that round when no pending pivot is left (its proposals
    // placed; it counts even when it has nothing to draw from, and then
    // false). Allocates a round's lists and block.
    bool roundDue(const double* residual, int32_t begin, int32_t end) {
        asked_ = true;
        if (state_.pending(residual)) return false;
        drawing_ = state_.beginRound(residual, begin, end - begin, maxrank_ - begin);
        *rounds_ = state_.rounds();
        begin_ = begin;
        if (drawing_) gatherRows(state_.proposals(), begin);
        return drawing_;
    }

    // The rejection step of the round that roundDue started, every thread
    // of team calling it, the rows of each accepted column split among
    // them. Allocates nothing.
    template <class Team>
    void drawOnTeam(const Team& team) {
        state_.acceptRound(
            team, [&](const std::vector<int64_t>& position, int32_t l, int32_t from, int32_t to,
                      double* out) { blockColumn(position, begin_, l, from, to, out); });
    }

    // The pivot of step begin among positions [begin, end), end = n (the
    // round, when one is due and roundDue was not asked, drawn here on this
    // thread). The loop swaps positions begin and the result next.
    // Allocates a round's block and lists.
    int32_t operator()(const double* residual, int32_t begin, int32_t end, double trace) {
        if (!asked_ && roundDue(residual, begin, end)) drawOnTeam(OneThread{});
        asked_ = false;
        if (drawing_) state_.endRound();
        drawing_ = false;
        const int64_t p = state_.nextPivot(residual);
        if (p < 0) return GreedyPivot{}(residual, begin, end, trace);
        state_.moved(begin, p);
        return static_cast<int32_t>(p);
    }

    // For a loop that computes a round's columns together (icd_loop.h):
    // the pending pivots not yet handed out, in order, positions as they
    // are now (allocates their list); the next of them whose residual is
    // above 0.0, or -1 when none is left, the others passed over as
    // operator() passes them over, without starting a round (operator()
    // then starts the next one) and without a swap; and the loop's own
    // swaps of positions a and b, which move the pending pivots there.
    std::vector<int64_t> pendingPivots() const { return state_.pending(); }
    int64_t nextPending(const double* residual) { return state_.nextPivot(residual); }
    void moved(int64_t a, int64_t b) { state_.moved(a, b); }

  private:
    // The proposals' rows of G's k finished columns, row i at rows_ + i k:
    // the block's columns read them in order, where G's rows are n apart.
    void gatherRows(const std::vector<int64_t>& position, int32_t k) {
        const int64_t N = n_;
        const size_t b = position.size(), K = static_cast<size_t>(k);
        rows_.resize(b * K);
        for (int32_t t = 0; t < k; ++t) {
            const double* Gt = G_ + t * N;
            for (size_t i = 0; i < b; ++i) rows_[i * K + static_cast<size_t>(t)] = Gt[position[i]];
        }
    }

    // Column l of the block of the proposals at position below the
    // diagonal, with k finished columns (their rows gathered): out[i] for i
    // in [from, to), the rows' chains of subtractions interleaved kRows at a
    // time (each its own chain, the same bits; one alone waits on every
    // subtraction).
    void blockColumn(const std::vector<int64_t>& position, int32_t k, int32_t l, int32_t from,
                     int32_t to, double* out) const {
        constexpr int32_t kRows = 8;
        const size_t K = static_cast<size_t>(k);
        const int64_t pl = position[l];
        const T* xl = pointAt(X_, kernel_->m, order_[pl]);
        const double* gl = rows_.data() + static_cast<size_t>(l) * K;
        for (int32_t first = from; first < to; first += kRows) {
            const int32_t rows = std::min(kRows, to - first);
            const double* g[kRows];
            double v[kRows];
            for (int32_t j = 0; j < rows; ++j) {
                const int64_t pi = position[first + j];
                g[j] = rows_.data() + static_cast<size_t>(first + j) * K;
                v[j] = pi == pl ? kKernelDiagonal
                                : (*kernel_)(xl, pointAt(X_, kernel_->m, order_[pi]));
            }
            for (int32_t t = 0; t < k; ++t)
                for (int32_t j = 0; j < rows; ++j) v[j] = v[j] - g[j][t] * gl[t];
            for (int32_t j = 0; j < rows; ++j) out[first + j] = v[j];
        }
    }

    const Kernel* kernel_;
    const T* X_;
    const double* G_;
    const int32_t* order_;
    int32_t n_;
    int32_t maxrank_;
    int32_t* rounds_;
    AcceleratedRounds state_;
    bool asked_ = false;        // roundDue was asked for this step
    bool drawing_ = false;      // a round was begun for this step (endRound due)
    int32_t begin_ = 0;         // the step of that round
    std::vector<double> rows_;  // that round's proposals' rows of G (gatherRows)
};

// factor(rule) with the rule that pivot names for the in-memory loop over
// the n points of X into G with order (as withPivotRule, plus the
// accelerated rule), with the result's rounds set: the accelerated rule's
// rounds, one a column for the others.
template <class Kernel, class T, class Factor>
IcdResult withIcdPivotRule(const PivotSettings& pivot, const Kernel& kernel, const T* X, int32_t n,
                           int32_t maxrank, const double* G, const int32_t* order,
                           Factor&& factor) {
    if (pivot.kind == PivotKind::Accelerated) {
        int32_t rounds = 0;
        IcdResult r =
            factor(AcceleratedPivot<Kernel, T>(kernel, X, G, order, n, maxrank, pivot, &rounds));
        r.rounds = rounds;
        return r;
    }
    IcdResult r = withPivotRule(pivot, factor);
    r.rounds = r.rank;
    return r;
}

}  // namespace tess
