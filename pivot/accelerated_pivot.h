// The accelerated random pivot rule (accelerated randomly pivoted Cholesky,
// Epperly, Tropp and Webber, "Embrace rejection", arXiv 2410.03969): the
// pivots come in rounds. A round draws b proposals in proportion to the
// residuals (with replacement), forms the proposals' own residual block (no
// pass over the points) and accepts each proposal by rejection sampling;
// the accepted pivots then have the distribution of the one-at-a-time
// random rule, and their columns are computed in the order accepted, each
// exactly as the one-at-a-time loop computes it. Written once for every
// engine: the caller holds the residuals (in double, or single precision
// widened to double) and forms the block its own way. The arithmetic below
// is the whole definition, so that any language can reproduce a round:
//
// Draws. Round r (0, 1, ... in the order the rounds are drawn) of seed s
// has the key  K = SplitMix64 output for the state s + (r + 1) * 0x9E3779B97F4A7C15
// (mod 2^64), and draw number c of the round is
//   z = SplitMix64 output for the state K + (c + 1) * 0x9E3779B97F4A7C15,
//   u = (z >> 11) * 2^-53, a double in [0, 1) (exact).
// Proposal i (0-based) of the round takes c = 2i, its acceptance c = 2i + 1.
//
// Proposals. Over the positions [begin, end) not yet pivots,
//   S = the sum, from 0.0 in double and in position order, of the residuals
//       above 0.0 (0.0, negative and NaN residuals are never proposed);
//   when S is not above 0.0 or not finite there is no round (the caller's
//   greedy rule decides);
//   t_i = u_i * S (one multiplication), and proposal i is the first position
//   whose running sum (the sum of S stopped after it) is strictly above
//   t_i, among the positions with a residual above 0.0, or the last such
//   position when no running sum is (as random_pivot.h places its draw);
//   d_i = the residual of proposal i.
//
// Block. H (b x b, only entries (i, l) with i >= l) is the proposals'
// residual block: H(i, i) = d_i, and below the diagonal H(i, l) = K(p_i, p_l)
// less the products of their rows of the factor, in the caller's arithmetic
// (the caller computes only the entries the rejection step reads).
//
// Acceptance. For i = 0, 1, ..., b - 1 in that order, until `limit`
// proposals are accepted (the columns still to compute; later ones could
// not be used): proposal i is rejected when its position equals that of a
// proposal accepted before it in the round; otherwise it is accepted when
//   a_i < H(i, i) / d_i     (a_i the acceptance draw, one division;
//                            false for a NaN)
// and then, with p = H(i, i), for every l > i and every row q >= l:
//   H(q, l) = H(q, l) - H(q, i) * (H(l, i) / p)
// (each entry one subtraction of one product whose right factor is one
// division), the Schur complement of the accepted proposal in the block.
// The first proposal is always accepted (H(0, 0) / d_0 = 1). The accepted
// positions, in the order accepted, are the round's pivots. (The step is
// computed column by column: an entry takes the subtractions of the
// accepted columns before it in the same order, so the bits are those of
// the updates above, and a rejected proposal costs only its diagonal.)
//
// Proposals a round. With q columns still to compute (the maximum rank less
// the columns done) and P positions not yet pivots,
//   b = min(ceil(3 q / 2), 1024, P)            for the first round, and after
//                                              a round with no draw;
//   b = min(ceil(3 q b' / (2 a')), 1024, P)    after a round that drew b'
//                                              proposals and accepted a';
// at least 1; or a count that the caller fixes. That is one and a half times
// the rank still to do over the last acceptance rate: on real SIFT
// descriptors about two thirds of the proposals are accepted and 2 rounds
// finish ranks 100, 300 and 1000, where the remaining rank alone took 3 or 4
// and a tenth of the rank (the paper's choice) 10 or 11, at the same error;
// on the SIFT-like sample, whose rate falls from round to round, the last
// rate keeps rank 1000 at 3 rounds where a fixed one and a half took 4
// (docs/pivot-rules.md).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "random_pivot.h"

namespace tess {

// The most proposals in a round: the block is b x b doubles (8 MB here), and
// the rejection step's work grows as b^3 / 6 (2e8 operations here), small
// next to the columns of the pivots it accepts on any set of points where a
// factor of that rank is worth having.
constexpr int32_t kAcceleratedMostProposals = 1024;

// b of a round that may compute `remaining` more columns among `points`
// positions not yet pivots, after a round that drew `proposed` proposals
// and accepted `accepted` of them (0 and 0 for none: the first round, or
// one that had nothing to draw from); `fixed` when it is above 0 (a
// caller's own count, for tests and measurements). Never above points, at
// least 1.
inline int32_t acceleratedProposals(int32_t remaining, int32_t points, int32_t fixed,
                                    int32_t proposed, int32_t accepted) {
    const int64_t q = std::max(remaining, 1);
    int64_t b = q + (q + 1) / 2;
    if (accepted > 0) b = (3 * q * proposed + 2 * int64_t{accepted} - 1) / (2 * int64_t{accepted});
    b = std::min<int64_t>(b, kAcceleratedMostProposals);
    if (fixed > 0) b = fixed;
    return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(b, points)));
}

// Draw number c of round r for seed: the unit u defined above.
inline double acceleratedDraw(uint64_t seed, int32_t round, int64_t c) {
    const uint64_t key =
        splitMix64Mix(seed + (static_cast<uint64_t>(round) + 1) * kSplitMix64Increment);
    const uint64_t z = splitMix64Mix(key + (static_cast<uint64_t>(c) + 1) * kSplitMix64Increment);
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

// The proposals of a round placed over residuals met in position order,
// possibly in several pieces (an engine that holds its residuals in parts
// feeds them in order). Allocates 2 b entries.
class ProposalPlacement {
  public:
    // Targets t_i = u_i * S of round `round` for the positions' sum S
    // (above 0.0 and finite: see acceleratedSum).
    // An engine that holds one piece of the positions starts it at
    // `before`, the running sum of the positions before the piece: the
    // targets below it were met there.
    ProposalPlacement(uint64_t seed, int32_t round, int32_t b, double S, double before = 0.0)
        : position_(b, -1), running_(before) {
        targets_.reserve(static_cast<size_t>(b));
        for (int32_t i = 0; i < b; ++i)
            targets_.emplace_back(acceleratedDraw(seed, round, 2 * static_cast<int64_t>(i)) * S, i);
        // The running sums never decrease, so targets in increasing order
        // are met in one sweep; equal targets take the same position.
        std::sort(targets_.begin(), targets_.end());
        while (next_ < targets_.size() && before > targets_[next_].first) ++next_;
    }

    // The positions of the targets met by the residuals fed, -1 for the
    // others (met before the piece, after it, or by none), and the last
    // position fed with a residual above 0.0 (-1 for none): for an engine
    // that places a round's proposals piece by piece.
    const std::vector<int64_t>& placed() const { return position_; }
    int64_t lastPositive() const { return last_; }

    // Meets residual[0 .. count) as the positions first, first + 1, ...
    // that follow the ones fed before. Reads residual once.
    void feed(const double* residual, int64_t count, int64_t first) {
        for (int64_t j = 0; j < count && next_ < targets_.size(); ++j) {
            if (!(residual[j] > 0.0)) continue;
            running_ = running_ + residual[j];
            last_ = first + j;
            while (next_ < targets_.size() && running_ > targets_[next_].first)
                position_[static_cast<size_t>(targets_[next_++].second)] = last_;
        }
        // Once every target is met the rest need not be read: last_ only
        // serves targets that no running sum exceeds.
    }

    // The proposals' positions, in draw order, once every residual is fed:
    // a target that no running sum exceeded takes the last positive position.
    const std::vector<int64_t>& positions() {
        while (next_ < targets_.size())
            position_[static_cast<size_t>(targets_[next_++].second)] = last_;
        return position_;
    }

  private:
    std::vector<std::pair<double, int32_t>> targets_;  // (t_i, i), increasing
    std::vector<int64_t> position_;
    size_t next_ = 0;
    double running_ = 0.0;
    int64_t last_ = -1;
};

// S of residual[0 .. count): the residuals above 0.0 added in position
// order to `start` (0.0 for the first piece; the sum of the pieces before
// for a later one). A round may be drawn only when S is above 0.0 and
// finite.
inline double acceleratedSum(const double* residual, int64_t count, double start = 0.0) {
    double S = start;
    for (int64_t j = 0; j < count; ++j)
        if (residual[j] > 0.0) S = S + residual[j];
    return S;
}

// What the rejection step of a round gives: the accepted proposals' indices
// in the order accepted, and how many proposals it examined (b, or fewer
// when it reached its limit).
struct Acceptance {
    std::vector<int32_t> accepted;
    int32_t examined = 0;
};

// A team of one: the rejection step on the calling thread alone.
struct OneThread {
    int index() const { return 0; }
    int size() const { return 1; }
    template <class F>
    void serial(F&& f) const {
        f();
    }
};

// The proposals whose acceptance thread 0 decides between two meetings of a
// team in the rejection step (RejectionBlock::run): fewer cost more
// meetings, more leave more of the block's entries to one thread (measured:
// docs/pivot-rules.md).
constexpr int32_t kRejectionWindow = 32;

// The rejection step of a round as defined above, on a team of threads that
// share it (a team of one: acceptProposals below). Thread 0 decides the
// proposals of a window (kRejectionWindow of them) one by one, forming the
// accepted columns' entries in the window's rows; then the team forms the
// rows past the window of the columns the window accepted, split among the
// threads, each row of a column its own chain of operations (its entry, then
// the accepted columns' subtractions in order), and meets again for the next
// window. Every entry has the bits of the column-by-column step, whatever the
// team; the team meets once a window.
class RejectionBlock {
  public:
    // Room for a step of b proposals, at most limit accepted: min(b, limit)
    // columns of b doubles. On one thread, before the team runs the step.
    // Allocates (nothing when a larger step had room before).
    void prepare(int32_t b, int32_t limit) {
        b_ = b;
        limit_ = std::max(std::min(b, limit), 0);
        count_ = examined_ = next_ = 0;
        const size_t values = static_cast<size_t>(limit_) * static_cast<size_t>(b);
        if (columns_.size() < values) columns_.resize(values);
        if (accepted_.size() < static_cast<size_t>(limit_)) accepted_.resize(limit_);
    }

    // The step for the b proposals of prepare() at position[i], residuals
    // d[i] at their draw, round `round` of seed. Every thread of team (with
    // index(), size() and serial(f)) calls it with the same arguments.
    // entries(l, from, to, out) writes the block's entries H(q, l), out[q]
    // for q in [from, to) (l < from), before any subtraction; thread 0 asks
    // for the rows of each accepted column in its window, then each thread
    // for its share of the rows past it (possibly none). The result
    // (accepted(), examined()) is the team's after its next meeting.
    // Allocates nothing.
    template <class Team, class Entries>
    void run(const Team& team, const int64_t* position, const double* d, uint64_t seed,
             int32_t round, Entries&& entries) {
        const int32_t window = team.size() > 1 ? kRejectionWindow : b_;
        for (;;) {
            team.serial([&] { decideWindow(position, d, seed, round, window, entries); });
            // The window's decisions are the team's now; none changes them
            // before the next meeting.
            if (next_ >= b_ || count_ >= limit_) return;
            const int64_t rows = b_ - windowEnd_;
            const int32_t from =
                static_cast<int32_t>(windowEnd_ + rows * team.index() / team.size());
            const int32_t to =
                static_cast<int32_t>(windowEnd_ + rows * (team.index() + 1) / team.size());
            for (int32_t a = windowFirst_; a < count_; ++a) formColumn(a, from, to, entries);
        }
    }

    // The accepted proposals' indices in the order accepted (acceptedCount()
    // of them), and how many proposals the step examined (b, or fewer when
    // it reached its limit).
    const int32_t* accepted() const { return accepted_.data(); }
    int32_t acceptedCount() const { return count_; }
    int32_t examined() const { return examined_; }

  private:
    // Accepted column a (proposal accepted_[a]) at a * b_: the rows past its
    // proposal, and its pivot H(i, i) in row i.
    double* column(int32_t a) { return columns_.data() + static_cast<size_t>(a) * b_; }

    // Rows [from, to) of accepted column a: the entries, less the products
    // of the columns accepted before it, in order.
    template <class Entries>
    void formColumn(int32_t a, int32_t from, int32_t to, Entries& entries) {
        const int32_t i = accepted_[a];
        double* col = column(a);
        entries(i, from, to, col);
        for (int32_t e = 0; e < a; ++e) {
            const double* ce = column(e);
            const double c = ce[i] / ce[accepted_[e]];
            for (int32_t q = from; q < to; ++q) col[q] = col[q] - ce[q] * c;
        }
    }

    // Thread 0 between meetings: the proposals from next_ to the window's
    // end, each decided from its row of the accepted columns (formed up to
    // the window's end), an accepted one's column formed in the window's
    // rows below it.
    template <class Entries>
    void decideWindow(const int64_t* position, const double* d, uint64_t seed, int32_t round,
                      int32_t window, Entries& entries) {
        windowFirst_ = count_;
        windowEnd_ = static_cast<int32_t>(std::min<int64_t>(b_, int64_t{next_} + window));
        for (; next_ < windowEnd_ && count_ < limit_; ++next_) {
            const int32_t i = next_;
            examined_ = i + 1;
            bool repeated = false;
            for (int32_t a = 0; a < count_; ++a)
                repeated = repeated || position[accepted_[a]] == position[i];
            if (repeated) continue;
            double p = d[i];
            for (int32_t a = 0; a < count_; ++a) {
                const double* ca = column(a);
                const double h = ca[i];
                p = p - h * (h / ca[accepted_[a]]);
            }
            if (!(acceleratedDraw(seed, round, 2 * static_cast<int64_t>(i) + 1) < p / d[i]))
                continue;
            accepted_[count_] = i;
            formColumn(count_, i + 1, windowEnd_, entries);
            column(count_)[i] = p;
            ++count_;
        }
    }

    int32_t b_ = 0, limit_ = 0;
    int32_t count_ = 0, examined_ = 0;
    int32_t next_ = 0;         // the first proposal not yet decided
    int32_t windowFirst_ = 0;  // the first column the last window accepted
    int32_t windowEnd_ = 0;    // the last window's end
    std::vector<double> columns_;
    std::vector<int32_t> accepted_;
};

// The rejection step of round `round` as defined above, on this thread:
// proposals 0..b-1 at position[i] with residuals d[i] at their draw, at
// most limit accepted. column(l, out) writes the block's entries H(q, l)
// below the diagonal, out[q] for q = l + 1 .. b - 1 (before any
// subtraction); it is called for the accepted proposals only, in order.
// Allocates min(b, limit) columns of b doubles.
template <class Column>
Acceptance acceptProposals(int32_t b, const int64_t* position, const double* d, uint64_t seed,
                           int32_t round, int32_t limit, Column&& column) {
    RejectionBlock block;
    block.prepare(b, limit);
    block.run(OneThread{}, position, d, seed, round,
              [&](int32_t l, int32_t, int32_t, double* out) { column(l, out); });
    Acceptance out;
    out.accepted.assign(block.accepted(), block.accepted() + block.acceptedCount());
    out.examined = block.examined();
    return out;
}

// Positions a and b swap their points: the pending pivots from `from` on
// at either position move with them. Allocates nothing.
inline void movePending(std::vector<int64_t>& pending, size_t from, int64_t a, int64_t b) {
    for (size_t i = from; i < pending.size(); ++i) {
        if (pending[i] == a)
            pending[i] = b;
        else if (pending[i] == b)
            pending[i] = a;
    }
}

// The rounds of one factorisation: the round count, the last round's
// accepted pivots still to hand out, and its counts for the next round's b.
// An engine asks nextPivot before each step; when it returns -1 the engine
// starts a round over the residuals of the positions not yet pivots
// (beginRound, then acceptRound on every thread of its team, forming the
// proposals' block its own way, then endRound), then asks again (and takes
// its greedy pivot when there is still none). It reports every swap that
// moves a point with moved(). Positions are the engine's own (64-bit).
class AcceleratedRounds {
  public:
    AcceleratedRounds(uint64_t seed, int32_t fixed) : seed_(seed), fixed_(fixed) {}

    // Whether a pending pivot with a residual (residual[position]) above
    // 0.0 is left, passing over those that are not. Allocates nothing.
    bool pending(const double* residual) {
        while (next_ < pending_.size() && !(residual[pending_[next_]] > 0.0)) ++next_;
        return next_ < pending_.size();
    }

    // The next pending pivot whose residual is above 0.0, or -1; those that
    // are not are passed over. Allocates nothing.
    int64_t nextPivot(const double* residual) { return pending(residual) ? pending_[next_++] : -1; }

    // The engine swaps positions a and b: a pending pivot at either moves.
    void moved(int64_t a, int64_t b) { movePending(pending_, next_, a, b); }

    // Starts the next round over residual[first .. first + count) (the
    // positions not yet pivots, in position order) with `remaining` columns
    // still to do: drops the pending pivots and places the proposals, for
    // acceptRound. Returns false when the round has nothing to draw from (S
    // not above 0.0 or not finite): then no acceptRound or endRound follows.
    // The round counts either way. On one thread. Allocates the proposals'
    // lists and the block's room.
    bool beginRound(const double* residual, int64_t first, int64_t count, int32_t remaining) {
        const int32_t round = rounds_++;
        pending_.clear();
        next_ = 0;
        const int32_t proposed = proposed_, accepted = accepted_;
        proposed_ = accepted_ = 0;
        const double S = acceleratedSum(residual + first, count);
        if (!(S > 0.0) || !std::isfinite(S)) return false;
        const int32_t points = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
        const int32_t b = acceleratedProposals(remaining, points, fixed_, proposed, accepted);
        ProposalPlacement placement(seed_, round, b, S);
        placement.feed(residual + first, count, first);
        position_ = placement.positions();
        d_.resize(static_cast<size_t>(b));
        for (int32_t i = 0; i < b; ++i) d_[i] = residual[position_[i]];
        block_.prepare(b, std::max(remaining, 1));
        return true;
    }

    // The rejection step of the round begun (RejectionBlock::run), every
    // thread of team calling it, with
    //   column(const std::vector<int64_t>& position, int32_t l, int32_t from,
    //          int32_t to, double* out)
    // writing the block's column l in rows [from, to) (RejectionBlock::run's
    // entries). Allocates nothing.
    template <class Team, class Column>
    void acceptRound(const Team& team, Column&& column) {
        block_.run(team, position_.data(), d_.data(), seed_, rounds_ - 1,
                   [&](int32_t l, int32_t from, int32_t to, double* out) {
                       column(position_, l, from, to, out);
                   });
    }

    // Keeps the accepted proposals of the round as the pending pivots. On
    // one thread, after the team met. Allocates the list.
    void endRound() {
        for (int32_t a = 0; a < block_.acceptedCount(); ++a)
            pending_.push_back(position_[static_cast<size_t>(block_.accepted()[a])]);
        proposed_ = block_.examined();
        accepted_ = static_cast<int32_t>(pending_.size());
    }

    int32_t rounds() const { return rounds_; }

    // The proposals of the round begun, in draw order (their positions).
    const std::vector<int64_t>& proposals() const { return position_; }
    // The pending pivots not yet handed out, in order, positions as they
    // are now. Allocates their list.
    std::vector<int64_t> pending() const {
        return std::vector<int64_t>(pending_.begin() + static_cast<std::ptrdiff_t>(next_),
                                    pending_.end());
    }

  private:
    uint64_t seed_;
    int32_t fixed_;                  // proposals a round; 0: acceleratedProposals' own
    int32_t rounds_ = 0;             // rounds started
    std::vector<int64_t> pending_;   // the last round's pivots, positions as they are now
    size_t next_ = 0;                // the first pending pivot not yet handed out
    int32_t proposed_ = 0;           // the last round's proposals (0: no draw)
    int32_t accepted_ = 0;           // and how many it accepted
    std::vector<int64_t> position_;  // the round's proposals, in draw order
    std::vector<double> d_;          // and their residuals at the draw
    RejectionBlock block_;
};

}  // namespace tess
