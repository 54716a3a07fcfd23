#include "block_factor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "byte_tier.h"
#include "chi2_single.h"
#include "column_rows.h"
#include "first_error.h"
#include "point_reader.h"
#include "random_pivot.h"
#include "thread_count.h"
#include "thread_team.h"

namespace tess {
namespace {

// The rank owning position: the last one whose range starts at or before it
// (ranks without positions start where the next one starts).
int32_t ownerOf(const std::vector<int64_t>& starts, int64_t position) {
    const auto it = std::upper_bound(starts.begin(), starts.end() - 1, position);
    return static_cast<int32_t>(it - starts.begin()) - 1;
}

// The messages of one round: a status (0, or 1 when the sender failed), a
// global point number, the point's residual (carried from round to round
// with its row), M point values, then a row of G.
struct Message {
    std::vector<double> data;
    int32_t M;
    Message(int32_t M, int32_t maxRank)
        : data(3 + static_cast<size_t>(M) + static_cast<size_t>(maxRank), 0.0), M(M) {}
    bool failed() const { return data[0] != 0.0; }
    double& residual() { return data[2]; }
    double* point() { return data.data() + 3; }
    double* row() { return data.data() + 3 + M; }
    int32_t global() const { return static_cast<int32_t>(data[1]); }
    int64_t count(int32_t rowLength) const { return 3 + int64_t{M} + rowLength; }
};

class BlockRounds {
  public:
    BlockRounds(const PointBlock& b, std::vector<double>& G, int32_t maxRank, RoundCollective& c)
        : b_(b),
          c_(c),
          me_(c.rank()),
          layout_(blockLayout(b.starts, c.rank(), maxRank)),
          lo_(layout_.lo),
          hi_(layout_.hi),
          rows_(hi_ - lo_),
          maxRank_(maxRank),
          M_(b.M),
          points_(*b.streams, *b.lineCounts, *b.cache, b.M),
          pivot_(b.M, maxRank),
          moving_(b.M, maxRank),
          threads_(teamSize(rows_, kLeastRowsEach)),
          errors_(threads_) {
        if (static_cast<int64_t>(G.size()) < layout_.values(maxRank))
            throw std::invalid_argument("factorBlock: G holds " + std::to_string(G.size()) +
                                        " values, the block needs " +
                                        std::to_string(layout_.values(maxRank)));
        G_ = G.data();
        bool allocated = true;
        try {
            // Bytes when they fit, with the tier behind them (byte_tier.h).
            cached_ = cachedPoints(*b.cache, b.narrowableCache, M_, rows_, *b.streams,
                                   *b.lineCounts, threads_);
            residual_.assign(static_cast<size_t>(layout_.rowOffset + rows_), 1.0);
            readOrder_.resize(static_cast<size_t>(rows_));
            positionOf_.resize(static_cast<size_t>(rows_));
            scratch_.assign(static_cast<size_t>(M_), 0.0);
            workers_.assign(static_cast<size_t>(threads_), ColumnWorker(M_));
            spans_ = fileSpans(*b.lineCounts, b.streams->size(), cached_.count);
        } catch (const std::bad_alloc&) {
            allocated = false;
        }
        agreeOnFailure(c_, allocated ? -1 : 0,
                       allocated ? nullptr : std::make_exception_ptr(std::bad_alloc()));
        for (int64_t j = 0; j < rows_; ++j)
            readOrder_[static_cast<size_t>(j)] = static_cast<int32_t>(j);
        rowsBase_.streams = b_.streams;
        rowsBase_.lineCounts = b_.lineCounts;
        rowsBase_.spans = &spans_;
        rowsBase_.cached = &cached_;
        rowsBase_.order = &readOrder_;
        rowsBase_.positionOf = &positionOf_;
        rowsBase_.end = static_cast<int32_t>(rows_);
        rowsBase_.G = G_;
        rowsBase_.stride = layout_.stride;
        rowsBase_.rowOffset = static_cast<int32_t>(layout_.rowOffset);
        rowsBase_.residual = residual_.data();
        rowsBase_.scratch = b.scratch;
    }

    BlockFactor run(float gamma, float tolerance, FactorProgress& progress,
                    const PivotSettings& rule, RoundCheckpoints* checkpoints,
                    const RoundState* resume) {
        const int64_t n = b_.starts.back();
        gamma_ = gamma;
        checkpoints_ = checkpoints;
        trace_ = static_cast<float>(n);
        traces_.assign(1, trace_);
        if (resume) {
            restore(*resume);
            for (int32_t k = 0; k < k_; ++k)
                progress.iteration(k, maxRank_, traces_[static_cast<size_t>(k)]);
        } else {
            // Every residual is 1.0: the greedy rule takes position 0.
            p_ = rule.kind == PivotKind::Random ? drawPivot(0, 0, rule.seed) : 0;
        }
        auto running = [&] { return trace_ > tolerance && k_ < maxRank_ && k_ < n; };
        // Thread 0 decides between the rounds (the report, the pivot, the
        // exchanges, the scan); every thread computes the rows of a round.
        auto next = [&] {
            try {
                if (running()) {
                    startRound(progress);
                    return;
                }
            } catch (...) {
                failure_ = std::current_exception();
            }
            active_ = false;
        };
        next();
        runTeam(threads_, [&](const ThreadTeam& team) {
            ColumnWorker& worker = workers_[static_cast<size_t>(team.index())];
            // active_ and the round's rows change only inside serial().
            while (active_) {
                if (compute_) computeColumnRows(team, worker, round_, errors_);
                team.serial([&] {
                    try {
                        endRound(rule);
                    } catch (...) {
                        failure_ = std::current_exception();
                        active_ = false;
                        return;
                    }
                    next();
                });
            }
        });
        points_.restart();
        if (failure_) std::rethrow_exception(failure_);
        progress.finished(k_, trace_);
        BlockFactor f;
        f.trace = trace_;
        f.P.resize(static_cast<size_t>(rows_));
        for (int64_t j = 0; j < rows_; ++j) f.P[static_cast<size_t>(j)] = globalAt(j) + 1;
        f.layout = layout_;
        f.rank = k_;
        return f;
    }

  private:
    int64_t row(int64_t position) const { return layout_.rowOffset + position - lo_; }
    double& at(int64_t position, int32_t t) { return G_[t * layout_.stride + row(position)]; }
    bool ownedBy(int32_t rank, int64_t g) const {
        return g >= b_.starts[static_cast<size_t>(rank)] &&
               g < b_.starts[static_cast<size_t>(rank) + 1];
    }
    // The global index of the point at the block's position lo + j.
    int32_t globalAt(int64_t j) const {
        const int32_t own = readOrder_[static_cast<size_t>(j)];
        return own >= 0 ? static_cast<int32_t>(lo_ + own) : adopted_.at(j).global;
    }

    void fail(int64_t key, std::exception_ptr error) {
        if (failKey_ < 0 || key < failKey_) {
            failKey_ = key;
            failError_ = std::move(error);
        }
    }

    // The point at one of this rank's positions: its own (cached or read), or
    // one that came from another rank.
    const double* pointAt(int64_t position, double* buffer) {
        const int64_t j = position - lo_;
        const int32_t own = readOrder_[static_cast<size_t>(j)];
        if (own < 0) return adopted_.at(j).values.data();
        if (own < cached_.count) return cached_.point(own, buffer);
        return points_.point(readOrder_, static_cast<int32_t>(j), buffer);
    }

    // Round k up to its rows: the report, the pivot's row and point, the
    // swap, and what the rows are computed from.
    void startRound(FactorProgress& progress) {
        progress.iteration(k_, maxRank_, trace_);
        if (k_ == 0 && b_.pendingKey >= 0)
            fail(b_.pendingKey, std::make_exception_ptr(RankFailure(b_.pendingMessage)));
        takePivot(k_, p_);
        if (p_ != k_) movePoint(k_, p_);
        placePivot(k_);
        const int64_t begin = std::max<int64_t>(k_ + 1, lo_);
        compute_ = failKey_ < 0 && !skip_ && begin < hi_;
        if (compute_) prepareRows(static_cast<int32_t>(begin - lo_));
    }

    // Round k after its rows: the failures agreed on, the trace and the next
    // pivot.
    void endRound(const PivotSettings& rule) {
        if (compute_ && errors_.any()) {
            const int64_t key = lo_ + errors_.firstPlace();
            try {
                errors_.rethrowFirst();
            } catch (...) {
                fail(key, std::current_exception());
            }
        }
        const RoundScan last = scan(k_);
        if (last.failKey >= 0) {
            const std::string message =
                c_.broadcastText(failError_ ? messageOf(failError_) : "", last.failRank);
            if (last.failRank == me_ && failError_) std::rethrow_exception(failError_);
            throw RankFailure(message);
        }
        trace_ = last.trace;
        p_ = last.pivot;
        if (rule.kind == PivotKind::Random) p_ = drawPivot(k_ + 1, p_, rule.seed);
        points_.restart();
        ++k_;
        traces_.push_back(trace_);
        if (checkpoints_ && checkpoints_->due(k_)) checkpoints_->save(state(), G_, layout_.stride);
    }

    // The state between two rounds, for a checkpoint.
    RoundState state() const {
        RoundState s;
        s.k = k_;
        s.pivot = p_;
        s.traces = traces_;
        s.residual = residual_;
        s.order = readOrder_;
        s.adopted.assign(adopted_.begin(), adopted_.end());
        std::sort(s.adopted.begin(), s.adopted.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        return s;
    }

    // The loop as a checkpoint left it (G's columns are the caller's).
    void restore(const RoundState& s) {
        if (s.residual.size() != residual_.size() || s.order.size() != readOrder_.size() ||
            s.traces.size() != static_cast<size_t>(s.k) + 1 || s.k < 0 || s.k > maxRank_)
            throw std::invalid_argument("factorBlock: the state to resume from does not fit");
        k_ = s.k;
        p_ = s.pivot;
        traces_ = s.traces;
        trace_ = traces_.back();
        // Copied into place: the rows of a round hold pointers to both.
        std::copy(s.residual.begin(), s.residual.end(), residual_.begin());
        std::copy(s.order.begin(), s.order.end(), readOrder_.begin());
        adopted_.clear();
        for (const auto& [j, point] : s.adopted) adopted_[j] = point;
    }

    // Round k's pivot, the point at position p: its owner sends its point and
    // its row to every rank (the row rounded to single precision when it
    // moves, then the pivot entry), which keeps the row as pivot row k.
    void takePivot(int32_t k, int64_t p) {
        const int32_t owner = ownerOf(b_.starts, p);
        if (owner == me_) {
            pivot_.data[0] = 0.0;
            pivot_.data[1] = globalAt(p - lo_);
            double* rowOut = pivot_.row();
            for (int32_t t = 0; t < k; ++t) {
                const double v = at(p, t);
                rowOut[t] = p != k ? static_cast<double>(static_cast<float>(v)) : v;
            }
            rowOut[k] = std::sqrt(residual_[static_cast<size_t>(row(p))]);
            if (failKey_ < 0) {
                try {
                    const double* values = pointAt(p, scratch_.data());
                    std::copy(values, values + M_, pivot_.point());
                } catch (...) {
                    fail(k, std::current_exception());
                }
            }
            if (failKey_ >= 0) pivot_.data[0] = 1.0;
        }
        c_.broadcast(pivot_.data.data(), pivot_.count(k + 1), owner);
        if (pivot_.failed() && failKey_ < 0) skip_ = true;
    }

    // Pivot row k, as every rank keeps it, and as row k of its owner's block
    // (the same row when the block holds every position).
    void placePivot(int32_t k) {
        const double* rowIn = pivot_.row();
        for (int32_t t = 0; t <= k; ++t) G_[t * layout_.stride + k] = rowIn[t];
        if (k >= lo_ && k < hi_)
            for (int32_t t = 0; t <= k; ++t) at(k, t) = rowIn[t];
    }

    // Positions k and p swap their points: the row of the point at k moves
    // unchanged to row p with its residual, and with its point when p's
    // owner does not hold it (placePivot then writes the pivot's row,
    // rounded, as row k).
    void movePoint(int32_t k, int64_t p) {
        const int32_t fromRank = ownerOf(b_.starts, k);
        const int32_t toRank = ownerOf(b_.starts, p);
        if (fromRank == me_) {
            const int64_t j = k - lo_;
            const int32_t g = globalAt(j);
            moving_.data[0] = 0.0;
            moving_.data[1] = g;
            moving_.residual() = residual_[static_cast<size_t>(row(k))];
            for (int32_t t = 0; t < k; ++t) moving_.row()[t] = at(k, t);
            if (!ownedBy(toRank, g) && failKey_ < 0) {
                try {
                    const double* values = pointAt(k, scratch_.data());
                    std::copy(values, values + M_, moving_.point());
                } catch (...) {
                    fail(p, std::current_exception());
                }
            }
            if (failKey_ >= 0 || skip_) moving_.data[0] = 1.0;
            // Position k now holds the pivot.
            const int32_t pivot = pivot_.global();
            if (ownedBy(me_, pivot)) {
                readOrder_[static_cast<size_t>(j)] = static_cast<int32_t>(pivot - lo_);
                adopted_.erase(j);
            } else {
                readOrder_[static_cast<size_t>(j)] = -1;
                adopted_[j].global = pivot;  // never read again
            }
            if (toRank != me_) c_.send(moving_.data.data(), moving_.count(k), toRank);
        }
        if (toRank == me_) {
            if (fromRank != me_) c_.receive(moving_.data.data(), moving_.count(k), fromRank);
            if (moving_.failed()) {
                skip_ = true;
                return;
            }
            const int64_t j = p - lo_;
            const int32_t g = moving_.global();
            for (int32_t t = 0; t < k; ++t) at(p, t) = moving_.row()[t];
            // The residual moves with its row: the next round carries it.
            residual_[static_cast<size_t>(row(p))] = moving_.residual();
            if (ownedBy(me_, g)) {
                readOrder_[static_cast<size_t>(j)] = static_cast<int32_t>(g - lo_);
                adopted_.erase(j);
            } else {
                readOrder_[static_cast<size_t>(j)] = -1;
                AdoptedPoint& a = adopted_[j];
                a.global = g;
                a.values.assign(moving_.point(), moving_.point() + M_);
            }
        }
    }

    // The rows of round k from the block's position `first` on: the points
    // from other ranks here, on this thread; the rest by the team
    // (computeColumnRows).
    void prepareRows(int32_t first) {
        const double* pivot = pivot_.point();
        double* col = G_ + int64_t{k_} * layout_.stride + layout_.rowOffset;
        for (const auto& [j, point] : adopted_) {
            if (j < first || point.values.empty()) continue;
            const double* values = point.values.data();
            chi2KernelBatch(pivot, &values, 1, M_, gamma_, col + j, nullptr, 0);
        }
        if (!spans_.uncached.empty()) locateFilePoints(first);
        round_ = rowsBase_;
        round_.begin = first;
        round_.pivot = pivot;
        round_.gamma = gamma_;
        round_.k = k_;
    }

    // positionOf_ for the positions from `first` on: each one's own point
    // at its position, the points that left the rank or are pivots nowhere.
    void locateFilePoints(int32_t first) {
        std::fill(positionOf_.begin(), positionOf_.end(), kNoPosition);
        for (int64_t j = first; j < rows_; ++j) {
            const int32_t g = readOrder_[static_cast<size_t>(j)];
            if (g >= 0) positionOf_[static_cast<size_t>(g)] = static_cast<int32_t>(j);
        }
    }

    // The random rule's pivot among positions [k, n) (random_pivot.h), or
    // greedy when its sum is not above 0.0 or not finite: one scan for the
    // sum S, whose running value on entering this rank starts the second
    // scan, which passes on the first position whose running sum exceeds
    // u x S, and the last position with a residual above 0.0.
    int64_t drawPivot(int32_t k, int64_t greedy, uint64_t seed) {
        const int64_t begin = std::max<int64_t>(k, lo_);
        RoundScan sums;
        c_.scanIn(sums);
        const double before = sums.sum;
        for (int64_t i = begin; i < hi_; ++i) {
            const double r = residual_[static_cast<size_t>(row(i))];
            if (r > 0.0) sums.sum = sums.sum + r;
        }
        const double S = c_.scanOut(sums).sum;
        if (!(S > 0.0) || !std::isfinite(S)) return greedy;
        const double t = pivotDraw(seed, k) * S;

        RoundScan draw;
        draw.pivot = -1;
        c_.scanIn(draw);
        double running = before;
        for (int64_t i = begin; i < hi_ && draw.pivot < 0; ++i) {
            const double r = residual_[static_cast<size_t>(row(i))];
            if (!(r > 0.0)) continue;
            running = running + r;
            if (running > t)
                draw.pivot = i;
            else
                draw.lastPositive = i;
        }
        const RoundScan last = c_.scanOut(draw);
        return last.pivot >= 0 ? last.pivot : last.lastPositive;
    }

    // The ordered scan of this round, through every rank in position order:
    // each residual rounded to single precision and added in position order,
    // and the first position holding the strictly largest one above 0.0.
    RoundScan scan(int32_t k) {
        RoundScan s;
        s.pivot = k + 1;
        c_.scanIn(s);
        if (failKey_ < 0 && !skip_) {
            for (int64_t i = std::max<int64_t>(k + 1, lo_); i < hi_; ++i) {
                const float r = static_cast<float>(residual_[static_cast<size_t>(row(i))]);
                if (r > s.best) {
                    s.best = r;
                    s.pivot = i;
                }
                s.trace = s.trace + r;
            }
        }
        if (failKey_ >= 0) s.fail(failKey_, me_);
        skip_ = false;
        return c_.scanOut(s);
    }

    const PointBlock& b_;
    RoundCollective& c_;
    int32_t me_;
    BlockLayout layout_;
    int64_t lo_, hi_, rows_;
    int32_t maxRank_, M_;
    PointReader points_;
    Message pivot_, moving_;
    CachedPoints cached_;
    int threads_;
    FirstError errors_;
    std::vector<ColumnWorker> workers_;
    FileSpans spans_;
    double* G_ = nullptr;
    std::vector<double> residual_, scratch_;
    std::vector<int32_t> readOrder_;   // the block's own point index, -1 for one from another rank
    std::vector<int32_t> positionOf_;  // the inverse of readOrder_ below the pivot (prepareRows)
    std::unordered_map<int64_t, AdoptedPoint> adopted_;
    ColumnRows rowsBase_, round_;
    // The state of the rounds, changed by thread 0 only, between barriers.
    RoundCheckpoints* checkpoints_ = nullptr;
    std::vector<float> traces_;  // the trace before each round so far
    float gamma_ = 0.0f;
    float trace_ = 0.0f;
    int32_t k_ = 0;
    int64_t p_ = 0;
    bool active_ = true;    // a round is started and its rows are to be computed
    bool compute_ = false;  // this rank computes rows this round
    int64_t failKey_ = -1;
    std::exception_ptr failError_;
    std::exception_ptr failure_;  // what ends the loop, thrown after the team
    bool skip_ = false;           // another rank failed this round: no work, no residuals
};

}  // namespace

BlockLayout blockLayout(const std::vector<int64_t>& starts, int32_t rank, int32_t maxRank) {
    BlockLayout l;
    l.lo = starts[static_cast<size_t>(rank)];
    l.hi = starts[static_cast<size_t>(rank) + 1];
    const bool all = l.lo == 0 && l.hi == starts.back();
    l.rowOffset = all ? 0 : maxRank;
    l.stride = l.rowOffset + l.hi - l.lo;
    return l;
}

BlockFactor factorBlock(const PointBlock& block, std::vector<double>& G, float gamma,
                        int32_t maxRank, float tolerance, RoundCollective& c,
                        FactorProgress& progress, const PivotSettings& rule,
                        RoundCheckpoints* checkpoints, const RoundState* resume) {
    BlockRounds rounds(block, G, maxRank, c);
    return rounds.run(gamma, tolerance, progress, rule, checkpoints, resume);
}

}  // namespace tess
