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
// (in the columns of the accepted proposals only), and the accepted
// proposals as pending pivots. The loop then computes the round's columns
// together, row block by row block (icd_loop.h), each entry with the path's
// step exactly as for any other rule. A pending pivot whose
// residual is no longer above 0.0 when its turn comes (rounding can make it
// so where the block said otherwise) is passed over; a round with no
// residual above 0.0 or an infinite sum takes the greedy pivot as its only
// one. So the pivots, and every bit of G, depend on the data, the seed and
// the proposals' count alone: not on the path or the threads.
#pragma once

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

    // The pivot of step begin among positions [begin, end), end = n. The loop
    // swaps positions begin and the result next. Allocates a round's block
    // and lists.
    int32_t operator()(const double* residual, int32_t begin, int32_t end, double trace) {
        int64_t p = state_.nextPivot(residual);
        if (p < 0) {
            const bool drawn =
                state_.startRound(residual, begin, end - begin, maxrank_ - begin,
                                  [&](const std::vector<int64_t>& position, int32_t l,
                                      double* out) { blockColumn(position, begin, l, out); });
            *rounds_ = state_.rounds();
            if (drawn) p = state_.nextPivot(residual);
            if (p < 0) return GreedyPivot{}(residual, begin, end, trace);
        }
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
    // Column l of the block of the proposals at position below the
    // diagonal, with k finished columns: out[i] for i = l + 1 .. b - 1.
    void blockColumn(const std::vector<int64_t>& position, int32_t k, int32_t l,
                     double* out) const {
        const int64_t N = n_;
        const int64_t pl = position[l];
        const T* xl = pointAt(X_, kernel_->m, order_[pl]);
        for (size_t i = static_cast<size_t>(l) + 1; i < position.size(); ++i) {
            const int64_t pi = position[i];
            double v =
                pi == pl ? kKernelDiagonal : (*kernel_)(xl, pointAt(X_, kernel_->m, order_[pi]));
            for (int32_t t = 0; t < k; ++t) v = v - G_[t * N + pi] * G_[t * N + pl];
            out[i] = v;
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
