#include "block_factor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <unordered_map>
#include <utility>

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
// global point number, M point values, then a row of G.
struct Message {
    std::vector<double> data;
    int32_t M;
    Message(int32_t M, int32_t maxRank)
        : data(2 + static_cast<size_t>(M) + static_cast<size_t>(maxRank), 0.0), M(M) {}
    bool failed() const { return data[0] != 0.0; }
    double* point() { return data.data() + 2; }
    double* row() { return data.data() + 2 + M; }
    int32_t global() const { return static_cast<int32_t>(data[1]); }
    int64_t count(int32_t rowLength) const { return 2 + int64_t{M} + rowLength; }
};

class BlockRounds {
  public:
    BlockRounds(const PointBlock& b, int32_t maxRank, RoundCollective& c)
        : b_(b),
          c_(c),
          me_(c.rank()),
          lo_(b.starts[static_cast<size_t>(c.rank())]),
          hi_(b.starts[static_cast<size_t>(c.rank()) + 1]),
          rows_(hi_ - lo_),
          stride_(maxRank + rows_),
          maxRank_(maxRank),
          M_(b.M),
          points_(*b.streams, *b.lineCounts, *b.cache, b.M),
          pivot_(b.M, maxRank),
          moving_(b.M, maxRank),
          cached_{b.cache->data(), nullptr,
                  b.M > 0 ? static_cast<int64_t>(b.cache->size()) / b.M : 0, b.M},
          threads_(teamSize(rows_, kLeastRowsEach)) {
        bool allocated = true;
        try {
            G_.assign(static_cast<size_t>(stride_ * maxRank), 0.0);
            residual_.assign(static_cast<size_t>(stride_), 1.0);
            readOrder_.resize(static_cast<size_t>(rows_));
            positionOf_.resize(static_cast<size_t>(rows_));
            globalOf_.resize(static_cast<size_t>(rows_));
            scratch_.assign(static_cast<size_t>(M_), 0.0);
            workers_.assign(static_cast<size_t>(threads_), ColumnWorker(M_));
            spans_ = fileSpans(*b.lineCounts, b.streams->size(), cached_.count);
        } catch (const std::bad_alloc&) {
            allocated = false;
        }
        agreeOnFailure(c_, allocated ? -1 : 0, "out of memory for the factor's rows");
        for (int64_t j = 0; j < rows_; ++j) {
            readOrder_[static_cast<size_t>(j)] = static_cast<int32_t>(j);
            globalOf_[static_cast<size_t>(j)] = static_cast<int32_t>(lo_ + j);
        }
    }

    BlockFactor run(float gamma, float tolerance, FactorProgress& progress,
                    const PivotSettings& rule) {
        const int64_t n = b_.starts.back();
        float trace = static_cast<float>(n);
        // Every residual is 1.0: the greedy rule takes position 0.
        int64_t p = rule.kind == PivotKind::Random ? drawPivot(0, 0, rule.seed) : 0;
        int32_t k = 0;
        while (trace > tolerance && k < maxRank_ && k < n) {
            progress.iteration(k, maxRank_, trace);
            failKey_ = -1;
            if (k == 0 && b_.pendingKey >= 0) fail(b_.pendingKey, b_.pendingMessage);
            takePivot(k, p);
            if (p != k) movePoint(k, p);
            placePivot(k);
            if (failKey_ < 0) column(k, gamma);
            const RoundScan last = scan(k);
            if (last.failKey >= 0) throw RankFailure(c_.broadcastText(failMessage_, last.failRank));
            trace = last.trace;
            p = last.pivot;
            if (rule.kind == PivotKind::Random) p = drawPivot(k + 1, p, rule.seed);
            points_.restart();
            ++k;
        }
        progress.finished(k, trace);
        BlockFactor f;
        f.trace = trace;
        f.P.resize(static_cast<size_t>(rows_));
        for (int64_t j = 0; j < rows_; ++j)
            f.P[static_cast<size_t>(j)] = globalOf_[static_cast<size_t>(j)] + 1;
        f.G = std::move(G_);
        f.rows = rows_;
        f.stride = stride_;
        f.rank = k;
        return f;
    }

  private:
    int64_t row(int64_t position) const { return maxRank_ + position - lo_; }
    double& at(int64_t position, int32_t t) {
        return G_[static_cast<size_t>(t * stride_ + row(position))];
    }
    bool ownedBy(int32_t rank, int64_t g) const {
        return g >= b_.starts[static_cast<size_t>(rank)] &&
               g < b_.starts[static_cast<size_t>(rank) + 1];
    }

    void fail(int64_t key, const std::string& message) {
        if (failKey_ < 0 || key < failKey_) {
            failKey_ = key;
            failMessage_ = message;
        }
    }

    // The point at one of this rank's positions: its own (cached or read), or
    // one that came from another rank.
    const double* pointAt(int64_t position, double* buffer) {
        const int64_t j = position - lo_;
        if (readOrder_[static_cast<size_t>(j)] < 0) return adopted_.at(j).data();
        return points_.point(readOrder_, static_cast<int32_t>(j), buffer);
    }

    // Round k's pivot, the point at position p: its owner sends its point and
    // its row to every rank (the row rounded to single precision when it
    // moves, then the pivot entry), which keeps the row as pivot row k.
    void takePivot(int32_t k, int64_t p) {
        const int32_t owner = ownerOf(b_.starts, p);
        if (owner == me_) {
            pivot_.data[0] = 0.0;
            pivot_.data[1] = globalOf_[static_cast<size_t>(p - lo_)];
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
                } catch (const std::exception& e) {
                    fail(k, e.what());
                }
            }
            if (failKey_ >= 0) pivot_.data[0] = 1.0;
        }
        c_.broadcast(pivot_.data.data(), pivot_.count(k + 1), owner);
        if (pivot_.failed() && failKey_ < 0) skip_ = true;
    }

    // Pivot row k, as every rank keeps it, and as row k of its owner's block.
    void placePivot(int32_t k) {
        const double* rowIn = pivot_.row();
        for (int32_t t = 0; t <= k; ++t) G_[static_cast<size_t>(t * stride_ + k)] = rowIn[t];
        if (k >= lo_ && k < hi_)
            for (int32_t t = 0; t <= k; ++t) at(k, t) = rowIn[t];
    }

    // Positions k and p swap their points: the row of the point at k moves
    // unchanged to row p, with its point when p's owner does not hold it
    // (placePivot then writes the pivot's row, rounded, as row k).
    void movePoint(int32_t k, int64_t p) {
        const int32_t fromRank = ownerOf(b_.starts, k);
        const int32_t toRank = ownerOf(b_.starts, p);
        if (fromRank == me_) {
            const int64_t j = k - lo_;
            const int32_t g = globalOf_[static_cast<size_t>(j)];
            moving_.data[0] = 0.0;
            moving_.data[1] = g;
            for (int32_t t = 0; t < k; ++t) moving_.row()[t] = at(k, t);
            if (!ownedBy(toRank, g) && failKey_ < 0) {
                try {
                    const double* values = pointAt(k, scratch_.data());
                    std::copy(values, values + M_, moving_.point());
                } catch (const std::exception& e) {
                    fail(p, e.what());
                }
            }
            if (failKey_ >= 0 || skip_) moving_.data[0] = 1.0;
            globalOf_[static_cast<size_t>(j)] = pivot_.global();
            adopted_.erase(j);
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
            globalOf_[static_cast<size_t>(j)] = g;
            if (ownedBy(me_, g)) {
                readOrder_[static_cast<size_t>(j)] = static_cast<int32_t>(g - lo_);
                adopted_.erase(j);
            } else {
                readOrder_[static_cast<size_t>(j)] = -1;
                adopted_[j].assign(moving_.point(), moving_.point() + M_);
            }
        }
    }

    // Kernel column k, elimination, scaling and residuals of this rank's
    // positions below the pivot, on the rank's threads as one process
    // computes them (column_rows.h); the points from other ranks first, on
    // this thread. A bad line is kept at its position.
    void column(int32_t k, float gamma) {
        const int64_t begin = std::max<int64_t>(k + 1, lo_);
        if (skip_ || begin >= hi_) return;
        const int32_t first = static_cast<int32_t>(begin - lo_);
        const double* pivot = pivot_.point();
        double* col = G_.data() + int64_t{k} * stride_ + maxRank_;
        for (const auto& [j, values] : adopted_) {
            if (j < first) continue;
            const double* point = values.data();
            chi2KernelBatch(pivot, &point, 1, M_, gamma, col + j, nullptr, 0);
        }
        if (!spans_.uncached.empty()) locateFilePoints(first);
        ColumnRows rows;
        rows.streams = b_.streams;
        rows.lineCounts = b_.lineCounts;
        rows.spans = &spans_;
        rows.cached = &cached_;
        rows.order = &readOrder_;
        rows.positionOf = &positionOf_;
        rows.begin = first;
        rows.end = static_cast<int32_t>(rows_);
        rows.pivot = pivot;
        rows.gamma = gamma;
        rows.G = G_.data();
        rows.stride = stride_;
        rows.rowOffset = maxRank_;
        rows.k = k;
        rows.residual = residual_.data();
        FirstError errors(threads_);
        try {
            runTeam(threads_, [&](const ThreadTeam& team) {
                computeColumnRows(team, workers_[static_cast<size_t>(team.index())], rows, errors);
            });
            errors.rethrowFirst();
        } catch (const std::exception& e) {
            fail(lo_ + (errors.any() ? errors.firstPlace() : first), e.what());
        }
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

    // The ordered scan of this round, through every rank in position order.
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
    int64_t lo_, hi_, rows_, stride_;
    int32_t maxRank_, M_;
    PointReader points_;
    Message pivot_, moving_;
    CachedPoints cached_;
    int threads_;
    std::vector<ColumnWorker> workers_;
    FileSpans spans_;
    std::vector<double> G_, residual_, scratch_;
    std::vector<int32_t> readOrder_;   // local point index, or -1 for a point from another rank
    std::vector<int32_t> positionOf_;  // the inverse of readOrder_ below the pivot (column())
    std::vector<int32_t> globalOf_;    // global point index of each position
    std::unordered_map<int64_t, std::vector<double>> adopted_;
    int64_t failKey_ = -1;
    std::string failMessage_;
    bool skip_ = false;  // another rank failed this round: no work, no residuals
};

}  // namespace

BlockFactor factorBlock(const PointBlock& block, float gamma, int32_t maxRank, float tolerance,
                        RoundCollective& c, FactorProgress& progress, const PivotSettings& rule) {
    BlockRounds rounds(block, maxRank, c);
    return rounds.run(gamma, tolerance, progress, rule);
}

}  // namespace tess
