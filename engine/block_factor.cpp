#include "block_factor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "accelerated_pivot.h"
#include "byte_tier.h"
#include "chi2_single.h"
#include "column_rows.h"
#include "first_error.h"
#include "line_scanner.h"
#include "point_access.h"
#include "point_reader.h"
#include "random_pivot.h"
#include "residual_scan.h"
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

// k(a, a) of the chi-squared kernel, as the in-memory rule takes it for a
// point met twice in a round's block.
constexpr double kSamePoint = 1.0;

// The pool of a lookahead pass: kPoolFactor x B of the largest residuals.
constexpr int32_t kPoolFactor = 8;

// The lookahead of a run that reads points from the files, when none is
// asked for (measured: docs/pivot-rules.md).
constexpr int32_t kReadingLookahead = 32;

// The fewest columns (the maximum rank) from which a run with every point
// cached looks ahead too: there a pass costs only its columns, and what a
// lookahead saves is the elimination its sweeps share, which grows with the
// rank (measured all cached, --lookahead 32 against 1: 0.97-1.10x the time
// at rank 100, 0.58-0.98x at ranks 300 and 1000; docs/pivot-rules.md).
constexpr int32_t kCachedLookaheadRank = 300;

// The stored columns take the finished columns in sweeps (sweepColumns)
// once this many are new to them, so that a round's own update applies
// fewer than this many (measured: docs/pivot-rules.md).
constexpr int32_t kSweepEvery = 32;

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
          points_(b.filledCache ? PointReader(*b.streams, *b.lineCounts, *b.filledCache, b.M)
                                : PointReader(*b.streams, *b.lineCounts, *b.cache, b.M)),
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
            cached_ = b.filledCache ? cachedPoints(*b.filledCache, M_, rows_, *b.streams,
                                                   *b.lineCounts, threads_)
                                    : cachedPoints(*b.cache, b.narrowableCache, M_, rows_,
                                                   *b.streams, *b.lineCounts, threads_);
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
        accelerated_ = rule.kind == PivotKind::Accelerated;
        rule_ = rule;
        if (resume && resume->accelerated != accelerated_)
            throw std::invalid_argument(
                "factorBlock: the state to resume from was kept for another pivot rule");
        // The accelerated rule computes the columns of a round's accepted
        // pivots in one pass, as many as G has room for.
        lookahead_ = accelerated_ ? std::min(kAcceleratedMostProposals, maxRank_)
                     : rule.kind != PivotKind::Greedy ? 1
                     : rule.lookahead > 0             ? rule.lookahead
                                                      : defaultLookahead();
        // The accelerated rule reads its proposals' points with the team
        // even when a pass computes one column (maxRank 1).
        if (lookahead_ > 1 || accelerated_) fetchScanners_.resize(static_cast<size_t>(threads_));
        if (lookahead_ > 1) {
            slotGlobal_.assign(static_cast<size_t>(maxRank_), -1);
            applied_.assign(static_cast<size_t>(maxRank_), 0);
            slotPosition_.assign(static_cast<size_t>(maxRank_), -1);
            candidates_.assign(static_cast<size_t>(std::min(lookahead_, maxRank_)) * M_, 0.0);
        }
        trace_ = static_cast<float>(n);
        traces_.assign(1, trace_);
        if (resume) {
            restore(*resume);
            for (int32_t k = 0; k < k_; ++k)
                progress.iteration(k, maxRank_, traces_[static_cast<size_t>(k)]);
        } else {
            // Every residual is 1.0: the greedy rule takes position 0.
            p_ = rule.kind == PivotKind::Random ? drawPivot(0, 0, rule.seed) : 0;
            drawing_ = accelerated_;
            greedy_ = 0;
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
                if (fetching_) {
                    fetchPoolFiles(team);
                    team.serial([&] {
                        fetching_ = false;
                        try {
                            if (drawing_) {
                                finishDraw(k_);
                                if (!blocking_) placeRound();
                            } else {
                                finishStart();
                            }
                        } catch (...) {
                            failure_ = std::current_exception();
                            active_ = false;
                        }
                    });
                    if (!active_) break;
                }
                if (blocking_ && !drawOnTeam(team)) break;
                // The round's end runs on thread 0 at the column's closing
                // meeting (one meeting a round fewer than a serial() after it).
                auto endThenNext = [&] {
                    try {
                        endRound(rule);
                    } catch (...) {
                        failure_ = std::current_exception();
                        active_ = false;
                        return;
                    }
                    next();
                };
                const TeamSerial last{[](void* f) { (*static_cast<decltype(endThenNext)*>(f))(); },
                                      &endThenNext};
                // The round's scan by blocks as the update finishes them.
                const TeamBlockDone scanBlock{[](void* s, int64_t b, const RowRange& rows) {
                                                  static_cast<ResidualScan*>(s)->blockDone(b, rows);
                                              },
                                              &residualScan_};
                if (compute_)
                    computeColumnRows(team, worker, round_, errors_, last, scanBlock);
                else
                    team.serial(last);
            }
        });
        points_.restart();
        if (failure_) std::rethrow_exception(failure_);
        clearStored(k_);
        progress.finished(k_, trace_);
        BlockFactor f;
        f.trace = trace_;
        f.P.resize(static_cast<size_t>(rows_));
        for (int64_t j = 0; j < rows_; ++j) f.P[static_cast<size_t>(j)] = globalAt(j) + 1;
        f.layout = layout_;
        f.rank = k_;
        f.passes = passes_;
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
        if (drawing_) {
            // The team reads the proposals' points from the files first.
            beginDraw(k_);
            if (fetching_) return;
            finishDraw(k_);
            if (blocking_) return;
        }
        placeRound();
    }

    // Round k up to its rows once its pivot p_ is known: the pivot's row and
    // point, the swap, and what the rows are computed from.
    void placeRound() {
        if (accelerated_) movePending(pending_, pendingNext_, k_, p_);
        takePivot(k_, p_);
        const int32_t stored = storedColumn(pivot_.global());
        if (stored < 0) {
            clearStored(k_);
        } else if (stored != k_) {
            swapColumns(stored, k_);
        }
        if (p_ != k_) {
            movePoint(k_, p_);
            // The stored points move with theirs (the pivot's is column k now).
            for (int32_t t = k_ + 1; t < storedEnd_; ++t)
                if (slotPosition_[static_cast<size_t>(t)] == k_)
                    slotPosition_[static_cast<size_t>(t)] = p_;
        }
        placePivot(k_);
        width_ = stored >= 0 ? 0 : 1;
        if (stored < 0) startCandidates(k_);
        if (!fetching_) finishStart();
    }

    // Round k up to its rows, once the pool's points are read: the
    // candidates, the passes, what the rows are computed from.
    void finishStart() {
        if (pooling_) width_ = finishCandidates(k_);
        pooling_ = false;
        if (width_ > 0) storedEnd_ = k_ + width_;
        const int64_t n = b_.starts.back();
        if (width_ > 0 && k_ + 1 < n) ++passes_;
        planSweep();
        const int64_t begin = std::max<int64_t>(k_ + 1, lo_);
        compute_ = failKey_ < 0 && !skip_ && begin < hi_;
        if (compute_) prepareRows(static_cast<int32_t>(begin - lo_));
    }

    // The stored columns that take the finished columns 0..k_-1 in round
    // k_'s phase (swept_, with their multipliers in sweepRows_): those with
    // kSweepEvery or more new to them whose point sits at or past
    // storedEnd_. Such a point is never at a round's position before its own
    // round (the rounds up to storedEnd_ - 1 move only the points at their
    // own positions), so its round takes it from there and its multipliers
    // are its row of G rounded to single precision, as takePivot sends a
    // pivot that moves: their bits now. The others take every column in
    // their round. The owners broadcast their points' rows. Collective.
    void planSweep() {
        swept_.clear();
        if (lookahead_ <= 1) return;
        sweepSlots_.clear();
        for (int32_t s = k_ + 1; s < storedEnd_; ++s)
            if (slotPosition_[static_cast<size_t>(s)] >= storedEnd_ &&
                k_ - applied_[static_cast<size_t>(s)] >= kSweepEvery)
                sweepSlots_.push_back(s);
        if (sweepSlots_.empty()) return;
        // By position: each owner's rows are one run.
        std::sort(sweepSlots_.begin(), sweepSlots_.end(), [&](int32_t a, int32_t b) {
            return slotPosition_[static_cast<size_t>(a)] < slotPosition_[static_cast<size_t>(b)];
        });
        std::vector<size_t> offset(sweepSlots_.size() + 1, 0);
        for (size_t i = 0; i < sweepSlots_.size(); ++i)
            offset[i + 1] =
                offset[i] + static_cast<size_t>(k_ - applied_[static_cast<size_t>(sweepSlots_[i])]);
        sweepRows_.resize(offset.back());
        for (size_t i = 0; i < sweepSlots_.size(); ++i) {
            const size_t s = static_cast<size_t>(sweepSlots_[i]);
            const int64_t position = slotPosition_[s];
            if (position < lo_ || position >= hi_) continue;
            for (int32_t t = applied_[s]; t < k_; ++t)
                sweepRows_[offset[i] + static_cast<size_t>(t - applied_[s])] =
                    static_cast<double>(static_cast<float>(at(position, t)));
        }
        if (c_.size() > 1) {
            for (size_t i = 0; i < sweepSlots_.size();) {
                const int32_t owner =
                    ownerOf(b_.starts, slotPosition_[static_cast<size_t>(sweepSlots_[i])]);
                size_t end = i;
                while (end < sweepSlots_.size() &&
                       ownerOf(b_.starts, slotPosition_[static_cast<size_t>(sweepSlots_[end])]) ==
                           owner)
                    ++end;
                c_.broadcast(sweepRows_.data() + offset[i],
                             static_cast<int64_t>(offset[end] - offset[i]), owner);
                i = end;
            }
        }
        for (size_t i = 0; i < sweepSlots_.size(); ++i) {
            const size_t s = static_cast<size_t>(sweepSlots_[i]);
            SweptColumn column;
            column.col = G_ + int64_t{sweepSlots_[i]} * layout_.stride;
            column.multipliers = sweepRows_.data() + offset[i];
            column.from = applied_[s];
            swept_.push_back(column);
            applied_[s] = k_;
        }
    }

    // The candidates of round k's pass (k's pivot placed): the pivot, then
    // the picks of greedy on the pool of the largest residuals below it (over
    // every rank), run on the pool's own kernel block less its rows of G.
    // startCandidates places the pivot and, when there is room for more
    // candidates, selects the pool (pooling_; fetching_ while this rank's
    // points of it in the files are to be read by the team, fetchPoolFiles);
    // finishCandidates fills candidates_ and slotGlobal_ from column k on
    // and returns their count (at most lookahead_, maxRank_ - k and n - k).
    // Only a guess of the coming pivots: the rounds check each one, so the
    // factor does not depend on it. Collective.
    void startCandidates(int32_t k) {
        if (lookahead_ <= 1) return;
        const int64_t n = b_.starts.back();
        most_ = static_cast<int32_t>(std::min<int64_t>({lookahead_, maxRank_ - k, n - k}));
        std::copy(pivot_.point(), pivot_.point() + M_, candidates_.begin());
        slotGlobal_[static_cast<size_t>(k)] = pivot_.global();
        slotPosition_[static_cast<size_t>(k)] = k;
        if (accelerated_) {
            // The accelerated rule's candidates: its pending pivots, in order.
            for (size_t i = pendingNext_; i < pending_.size() && width_ < most_; ++i, ++width_) {
                const double* values = pendingValues_.data() + i * static_cast<size_t>(M_);
                std::copy(values, values + M_, candidates_.begin() + int64_t{width_} * M_);
                slotGlobal_[static_cast<size_t>(k + width_)] = pendingGlobal_[i];
                slotPosition_[static_cast<size_t>(k + width_)] = pending_[i];
            }
            return;
        }
        if (most_ <= 1) return;
        pooling_ = true;
        selectPool(k, kPoolFactor * most_);
        fetching_ = !fetchFiles_.empty();
    }

    int32_t finishCandidates(int32_t k) {
        const std::vector<PoolPoint> pool = sharePool();
        const std::vector<int32_t> picks = greedyOnPool(pool, k, most_, outside_);
        for (size_t j = 0; j < picks.size(); ++j) {
            const PoolPoint& q = pool[static_cast<size_t>(picks[j])];
            std::copy(q.values, q.values + M_, candidates_.begin() + (j + 1) * M_);
            slotGlobal_[static_cast<size_t>(k) + 1 + j] = q.global;
            slotPosition_[static_cast<size_t>(k) + 1 + j] = q.position;
        }
        return 1 + static_cast<int32_t>(picks.size());
    }

    // One point of a pool: its global index, residual, values and row of G
    // (columns 0..k-1), pointing into pool_.
    struct PoolPoint {
        int32_t global;
        int64_t position;
        double residual;
        const double* values;
        const double* row;
    };

    // The pool: the `size` largest residuals of positions k+1..n-1 over
    // every rank (in single precision, the lower position first among equal
    // ones, NaN never), each rank's largest `size` + 1 gathered in one
    // reduction (outside_: the largest residual left out). This rank's
    // points of it go into pool_ (global index, residual, M values, row of
    // G): the cached and adopted ones and those of binary inputs here, those
    // of text files listed in fetchFiles_ for fetchPoolFiles.
    void selectPool(int32_t k, int32_t size) {
        using Entry = std::pair<float, int64_t>;
        auto before = [](const Entry& a, const Entry& b) {
            return a.first > b.first || (a.first == b.first && a.second < b.second);
        };
        const int32_t gathered = size + 1;
        std::vector<Entry>& own = ownResiduals_;  // kept from pass to pass
        own.clear();
        for (int64_t i = std::max<int64_t>(k + 1, lo_); i < hi_; ++i) {
            const float r = static_cast<float>(residual_[static_cast<size_t>(row(i))]);
            if (!std::isnan(r)) own.emplace_back(r, i);
        }
        const size_t keep = std::min(own.size(), static_cast<size_t>(gathered));
        std::partial_sort(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(keep), own.end(),
                          before);
        const double none = -std::numeric_limits<double>::infinity();
        std::vector<double> all(2 * static_cast<size_t>(gathered) * c_.size(), none);
        for (size_t e = 0; e < keep; ++e) {
            const size_t at = 2 * (static_cast<size_t>(me_) * gathered + e);
            all[at] = own[e].first;
            all[at + 1] = static_cast<double>(own[e].second);
        }
        c_.reduce(all, RoundCollective::Reduce::Max);
        std::vector<Entry>& merged = poolEntries_;
        merged.clear();
        for (size_t e = 0; e < all.size(); e += 2)
            if (all[e + 1] != none)
                merged.emplace_back(static_cast<float>(all[e]), static_cast<int64_t>(all[e + 1]));
        std::sort(merged.begin(), merged.end(), before);
        outside_ = merged.size() > static_cast<size_t>(size)
                       ? merged[static_cast<size_t>(size)].first
                       : none;
        merged.resize(std::min(merged.size(), static_cast<size_t>(size)));
        // By position: each owner's points are one run.
        std::sort(merged.begin(), merged.end(),
                  [](const Entry& a, const Entry& b) { return a.second < b.second; });
        fillPool(k);
    }

    // pool_ for the positions of poolEntries_ (in increasing order): this
    // rank's points of them, those of text files listed in fetchFiles_.
    void fillPool(int32_t k) {
        const std::vector<std::pair<float, int64_t>>& merged = poolEntries_;
        poolWidth_ = 2 + static_cast<size_t>(M_) + static_cast<size_t>(k);
        pool_.assign(merged.size() * poolWidth_, 0.0);
        fetchFiles_.clear();
        std::vector<std::pair<int64_t, size_t>> fromFiles;  // (own point, entry)
        for (size_t e = 0; e < merged.size(); ++e) {
            const int64_t i = merged[e].second;
            if (i < lo_ || i >= hi_) continue;
            double* out = pool_.data() + e * poolWidth_;
            out[0] = globalAt(i - lo_);
            out[1] = residual_[static_cast<size_t>(row(i))];
            for (int32_t t = 0; t < k; ++t) out[2 + M_ + t] = at(i, t);
            const int32_t own = readOrder_[static_cast<size_t>(i - lo_)];
            if (own >= cached_.count && !b_.streams->empty() && !(*b_.streams)[0]->binary) {
                fromFiles.emplace_back(own, e);
                continue;
            }
            try {
                const double* values = pointAt(i, scratch_.data());
                std::copy(values, values + M_, out + 2);
            } catch (...) {
                out[0] = -1.0;  // left out
            }
        }
        std::sort(fromFiles.begin(), fromFiles.end());
        for (const auto& [own, e] : fromFiles) {
            const auto it = std::upper_bound(spans_.first.begin(), spans_.first.end(), own);
            const int32_t f = static_cast<int32_t>(it - spans_.first.begin()) - 1;
            if (fetchFiles_.empty() || fetchFiles_.back().file != f) fetchFiles_.push_back({f, {}});
            fetchFiles_.back().lines.emplace_back(own - spans_.first[static_cast<size_t>(f)], e);
        }
    }

    // The pool's points of the text files in fetchFiles_, each file read up
    // to its last one by one thread of team (every thread calls it). A point
    // that cannot be read is left out.
    void fetchPoolFiles(const ThreadTeam& team) {
        LineScanner& scanner = fetchScanners_[static_cast<size_t>(team.index())];
        team.forEachDynamic(static_cast<int64_t>(fetchFiles_.size()), [&](int64_t i) {
            const FetchFile& ff = fetchFiles_[static_cast<size_t>(i)];
            DescriptorFile& file = *(*b_.streams)[static_cast<size_t>(ff.file)];
            scanner.start(file.in);
            std::string_view line;
            size_t done = 0;
            for (; done < ff.lines.size(); ++done) {
                const auto [l, e] = ff.lines[done];
                scanner.skip(l - scanner.linesRead());
                if (scanner.linesRead() != l || !scanner.next(line)) break;
                double* out = pool_.data() + e * poolWidth_;
                try {
                    parseFileLine(file, l + 1, line, out + 2, M_);
                } catch (...) {
                    out[0] = -1.0;
                }
            }
            for (; done < ff.lines.size(); ++done) pool_[ff.lines[done].second * poolWidth_] = -1.0;
            rewindStream(file.in);
        });
    }

    // The pool of selectPool on every rank: each owner's points broadcast by
    // it, those that could not be read left out.
    std::vector<PoolPoint> sharePool() {
        const std::vector<std::pair<float, int64_t>>& merged = poolEntries_;
        broadcastPool();
        std::vector<PoolPoint> pool;
        for (size_t e = 0; e < merged.size(); ++e) {
            const double* in = pool_.data() + e * poolWidth_;
            if (in[0] < 0.0) continue;
            pool.push_back(
                {static_cast<int32_t>(in[0]), merged[e].second, in[1], in + 2, in + 2 + M_});
        }
        return pool;
    }

    // pool_ on every rank: each owner's entries broadcast by it.
    void broadcastPool() {
        const std::vector<std::pair<float, int64_t>>& merged = poolEntries_;
        for (size_t e = 0; e < merged.size();) {
            const int32_t owner = ownerOf(b_.starts, merged[e].second);
            size_t end = e;
            while (end < merged.size() && ownerOf(b_.starts, merged[end].second) == owner) ++end;
            c_.broadcast(pool_.data() + e * poolWidth_,
                         static_cast<int64_t>((end - e) * poolWidth_), owner);
            e = end;
        }
    }

    // The accelerated rule's rounds (accelerated_pivot.h) over the positions
    // k..n-1 of every rank. beginDraw places round accRound_'s proposals by
    // the residuals' sum and running sums passed from rank to rank in
    // position order (as drawPivot does), each rank placing the targets its
    // running sums meet, and selects their points and rows as a pool
    // (fetching_ while the team reads this rank's from the files);
    // finishDraw shares the pool (p_ greedy_ when the round had nothing to
    // draw from) and leaves the rejection step to the team (blocking_:
    // drawOnTeam), on the proposals' block
    //   H(q, l) = kSamePoint for the same position, else the
    //             single-precision kernel of the points at p_l and p_q
    //             (chi2KernelSingle, as a pass computes it), less
    //             G(p_q, t) * G(p_l, t) for t = 0 .. k-1 in that order,
    // the rows as the ranks hold them. The accepted proposals become the
    // pending pivots, and p_ the first of them (endDraw). Collective.
    void beginDraw(int32_t k) {
        const int64_t n = b_.starts.back();
        accRound_++;
        const int32_t proposed = accProposed_, accepted = accAccepted_;
        accProposed_ = accAccepted_ = 0;
        pending_.clear();
        pendingGlobal_.clear();
        pendingValues_.clear();
        pendingNext_ = 0;
        proposals_.clear();
        poolEntries_.clear();
        fetchFiles_.clear();
        const int64_t begin = std::max<int64_t>(k, lo_);
        const int64_t count = std::max<int64_t>(0, hi_ - begin);
        const double* own = residual_.data() + row(begin);
        RoundScan sums;
        c_.scanIn(sums);
        const double before = sums.sum;
        sums.sum = acceleratedSum(own, count, before);
        const double S = c_.scanOut(sums).sum;
        if (!(S > 0.0) || !std::isfinite(S)) return;
        const int32_t points = static_cast<int32_t>(std::min<int64_t>(n - k, INT32_MAX));
        const int32_t b =
            acceleratedProposals(maxRank_ - k, points, rule_.proposals, proposed, accepted);
        ProposalPlacement placement(rule_.seed, accRound_ - 1, b, S, before);
        placement.feed(own, count, begin);
        // Each target is met on one rank at most; one met on none takes the
        // last position with a residual above 0.0.
        std::vector<double> found(static_cast<size_t>(b) + 1, -1.0);
        for (int32_t i = 0; i < b; ++i)
            found[static_cast<size_t>(i)] = static_cast<double>(placement.placed()[i]);
        found[static_cast<size_t>(b)] = static_cast<double>(placement.lastPositive());
        c_.reduce(found, RoundCollective::Reduce::Max);
        for (int32_t i = 0; i < b; ++i) {
            const double f = found[static_cast<size_t>(i)];
            proposals_.push_back(
                static_cast<int64_t>(f >= 0.0 ? f : found[static_cast<size_t>(b)]));
        }
        for (int64_t p : proposals_) poolEntries_.emplace_back(0.0f, p);
        std::sort(poolEntries_.begin(), poolEntries_.end(),
                  [](const auto& a, const auto& c) { return a.second < c.second; });
        poolEntries_.erase(
            std::unique(poolEntries_.begin(), poolEntries_.end(),
                        [](const auto& a, const auto& c) { return a.second == c.second; }),
            poolEntries_.end());
        fillPool(k);
        fetching_ = !fetchFiles_.empty();
    }

    void finishDraw(int32_t k) {
        drawing_ = false;
        p_ = greedy_;
        if (proposals_.empty()) return;
        broadcastPool();
        const int32_t b = static_cast<int32_t>(proposals_.size());
        drawEntry_.resize(static_cast<size_t>(b));
        drawResidual_.resize(static_cast<size_t>(b));
        for (int32_t i = 0; i < b; ++i) {
            const auto it = std::lower_bound(poolEntries_.begin(), poolEntries_.end(),
                                             proposals_[static_cast<size_t>(i)],
                                             [](const auto& e, int64_t p) { return e.second < p; });
            drawEntry_[static_cast<size_t>(i)] =
                pool_.data() + static_cast<size_t>(it - poolEntries_.begin()) * poolWidth_;
            drawResidual_[static_cast<size_t>(i)] = drawEntry_[static_cast<size_t>(i)][1];
        }
        rejection_.prepare(b, std::max(maxRank_ - k, 1));
        blocking_ = true;
    }

    // The rejection step of the round finishDraw prepared (blocking_), on
    // every thread of team: the rows of each accepted proposal's column
    // split among them (RejectionBlock), then on thread 0 the accepted
    // proposals become the pending pivots and the round starts
    // (placeRound). False when the loop is to end (a failure).
    bool drawOnTeam(const ThreadTeam& team) {
        auto column = [&](int32_t l, int32_t from, int32_t to, double* out) {
            drawEntries(l, from, to, out);
        };
        rejection_.run(team, proposals_.data(), drawResidual_.data(), rule_.seed, accRound_ - 1,
                       column);
        team.serial([&] {
            blocking_ = false;
            try {
                endDraw();
                placeRound();
            } catch (...) {
                failure_ = std::current_exception();
                active_ = false;
            }
        });
        return active_;
    }

    // Column l of the round's block in rows [from, to) (finishDraw's H):
    // the kernel values of kDrawRows rows at once (chi2KernelBatch, the
    // bits of chi2KernelSingle), then each row's products with row l of G
    // subtracted in column order, the rows' chains interleaved (each its
    // own chain, the same bits; one alone waits on every subtraction).
    // Allocates nothing.
    void drawEntries(int32_t l, int32_t from, int32_t to, double* out) const {
        constexpr int32_t kDrawRows = 16;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double* el = drawEntry_[static_cast<size_t>(l)];
        const double* gl = el + 2 + M_;
        const int32_t k = k_;
        for (int32_t first = from; first < to; first += kDrawRows) {
            const int32_t rows = std::min(kDrawRows, to - first);
            const double* points[kDrawRows];
            const double* g[kDrawRows];
            double v[kDrawRows], kernel[kDrawRows];
            int32_t batch = 0;
            for (int32_t j = 0; j < rows; ++j) {
                const double* eq = drawEntry_[static_cast<size_t>(first + j)];
                g[j] = eq + 2 + M_;
                if (el[0] >= 0.0 && eq[0] >= 0.0 && eq != el) points[batch++] = eq + 2;
            }
            if (batch > 0) chi2KernelBatch(el + 2, points, batch, M_, gamma_, kernel);
            batch = 0;
            for (int32_t j = 0; j < rows; ++j) {
                const double* eq = drawEntry_[static_cast<size_t>(first + j)];
                v[j] = el[0] < 0.0 || eq[0] < 0.0 ? nan : eq == el ? kSamePoint : kernel[batch++];
            }
            if (rows == kDrawRows) {
                for (int32_t t = 0; t < k; ++t)
                    for (int32_t j = 0; j < kDrawRows; ++j) v[j] = v[j] - g[j][t] * gl[t];
            } else {
                for (int32_t t = 0; t < k; ++t)
                    for (int32_t j = 0; j < rows; ++j) v[j] = v[j] - g[j][t] * gl[t];
            }
            for (int32_t j = 0; j < rows; ++j) {
                const double* eq = drawEntry_[static_cast<size_t>(first + j)];
                // A point that could not be read: its pass fails.
                out[first + j] = el[0] < 0.0 || eq[0] < 0.0 ? nan : v[j];
            }
        }
    }

    // The accepted proposals of the step drawOnTeam ran as the pending
    // pivots, and p_ the first of them. Collective.
    void endDraw() {
        for (int32_t a = 0; a < rejection_.acceptedCount(); ++a) {
            const int32_t i = rejection_.accepted()[a];
            const double* e = drawEntry_[static_cast<size_t>(i)];
            pending_.push_back(proposals_[static_cast<size_t>(i)]);
            pendingGlobal_.push_back(static_cast<int32_t>(e[0]));
            pendingValues_.insert(pendingValues_.end(), e + 2, e + 2 + M_);
        }
        accProposed_ = rejection_.examined();
        accAccepted_ = static_cast<int32_t>(pending_.size());
        const int64_t p = nextPending();
        if (p >= 0) p_ = p;
    }

    // The next pending pivot whose residual is above 0.0 (its owner's value,
    // broadcast), or -1; those that are not are passed over. Collective.
    int64_t nextPending() {
        while (pendingNext_ < pending_.size()) {
            const int64_t p = pending_[pendingNext_++];
            const int32_t owner = ownerOf(b_.starts, p);
            double r = owner == me_ ? residual_[static_cast<size_t>(row(p))] : 0.0;
            c_.broadcast(&r, 1, owner);
            if (r > 0.0) return p;
        }
        return -1;
    }

    // Up to most - 1 picks of greedy on pool after round k's pivot: each
    // pool point's residual block entry with the pivot and the picks before
    // it eliminated (in double, as a guess), the largest residual left next,
    // as long as it is above `above`, the largest residual outside the pool:
    // residuals never grow, so such a pick is all but certain to be a coming
    // pivot (measured against taking every pick: as few passes, and no
    // kernel column computed in vain, docs/pivot-rules.md).
    std::vector<int32_t> greedyOnPool(const std::vector<PoolPoint>& pool, int32_t k, int32_t most,
                                      double above) {
        const size_t q = pool.size();
        std::vector<double> d(q), L(q * static_cast<size_t>(most)), kernel(q);
        std::vector<const double*> points(q);
        for (size_t i = 0; i < q; ++i) {
            d[i] = pool[i].residual;
            points[i] = pool[i].values;
        }
        const double* pivotRow = pivot_.row();
        const double* pivotValues = pivot_.point();
        std::vector<int32_t> picks;
        for (int32_t j = 0; j < most; ++j) {
            // Column j of the pool's factor: j = 0 the pivot's, then pick j - 1's.
            const bool first = j == 0;
            const PoolPoint* pick = first ? nullptr : &pool[static_cast<size_t>(picks.back())];
            const double* values = first ? pivotValues : pick->values;
            const double* gRow = first ? pivotRow : pick->row;
            const double diagonal = first ? pivotRow[k] * pivotRow[k] : d[picks.back()];
            if (!(diagonal > 0.0)) break;
            const double scale = std::sqrt(diagonal);
            double* l = L.data() + static_cast<size_t>(j) * q;
            // The kernel values in vectors (chi2KernelBatch: the bits of
            // chi2KernelSingle, whose distance is symmetric bit for bit),
            // then each entry's chain in kPoolRows interleaved chains.
            if (q > 0)
                chi2KernelBatch(values, points.data(), static_cast<int32_t>(q), M_, gamma_,
                                kernel.data());
            const double* pickL = first ? nullptr : L.data() + static_cast<size_t>(picks.back());
            for (size_t i0 = 0; i0 < q; i0 += kPoolRows) {
                const size_t rows = std::min(kPoolRows, q - i0);
                double v[kPoolRows];
                for (size_t r = 0; r < rows; ++r) v[r] = kernel[i0 + r];
                poolChains(v, rows, pool.data() + i0, gRow, k);
                for (int32_t u = 0; u < j; ++u) {
                    const double* Lu = L.data() + static_cast<size_t>(u) * q + i0;
                    const double w = pickL[static_cast<size_t>(u) * q];
                    for (size_t r = 0; r < rows; ++r) v[r] -= Lu[r] * w;
                }
                for (size_t r = 0; r < rows; ++r) {
                    l[i0 + r] = v[r] / scale;
                    d[i0 + r] -= l[i0 + r] * l[i0 + r];
                }
            }
            if (!first) d[static_cast<size_t>(picks.back())] = -1.0;
            if (j + 1 == most) break;
            int32_t best = -1;
            for (size_t i = 0; i < q; ++i)
                if (d[i] > 0.0 && (best < 0 || d[i] > d[static_cast<size_t>(best)]))
                    best = static_cast<int32_t>(i);
            if (best < 0 || !(d[static_cast<size_t>(best)] > above)) break;
            picks.push_back(best);
        }
        return picks;
    }

    // The pool rows whose chains greedyOnPool runs side by side.
    static constexpr size_t kPoolRows = 16;

    // v[r] loses pool[r].row[t] * gRow[t] for t = 0..k-1 in that order, for
    // r < rows (the chains interleaved; a full group in a loop of fixed
    // length, which the compiler unrolls).
    static void poolChains(double* v, size_t rows, const PoolPoint* pool, const double* gRow,
                           int32_t k) {
        if (rows == kPoolRows) {
            for (int32_t t = 0; t < k; ++t)
                for (size_t r = 0; r < kPoolRows; ++r) v[r] -= pool[r].row[t] * gRow[t];
        } else {
            for (int32_t t = 0; t < k; ++t)
                for (size_t r = 0; r < rows; ++r) v[r] -= pool[r].row[t] * gRow[t];
        }
    }

    // The lookahead when none is asked for: kReadingLookahead when some
    // rank reads points from its files in every pass, where passes cost
    // reading; when every point is cached, where a pass costs only its
    // columns, the same from kCachedLookaheadRank columns and 1 below.
    // Collective.
    int32_t defaultLookahead() {
        std::vector<int32_t> reading{rows_ > cached_.count ? 1 : 0};
        c_.sum(reading);
        return reading[0] > 0 || maxRank_ >= kCachedLookaheadRank ? kReadingLookahead : 1;
    }

    // The column among [k_, storedEnd_) holding the raw kernel column of the
    // point `global`, -1 when none does.
    int32_t storedColumn(int32_t global) const {
        for (int32_t t = k_; t < storedEnd_; ++t)
            if (slotGlobal_[static_cast<size_t>(t)] == global) return t;
        return -1;
    }

    // Columns s and t of this rank's rows trade places, with their points.
    void swapColumns(int32_t s, int32_t t) {
        double* a = G_ + s * layout_.stride;
        double* b = G_ + t * layout_.stride;
        for (int64_t r = layout_.rowOffset; r < layout_.stride; ++r) std::swap(a[r], b[r]);
        std::swap(slotGlobal_[static_cast<size_t>(s)], slotGlobal_[static_cast<size_t>(t)]);
        std::swap(applied_[static_cast<size_t>(s)], applied_[static_cast<size_t>(t)]);
        std::swap(slotPosition_[static_cast<size_t>(s)], slotPosition_[static_cast<size_t>(t)]);
    }

    // The stored columns from `from` on (from >= k_) back to zeros, as a
    // factor's columns past its rank are and as a pass finds them.
    void clearStored(int32_t from) {
        for (int32_t t = from; t < storedEnd_; ++t) {
            std::fill(G_ + t * layout_.stride + layout_.rowOffset, G_ + (t + 1) * layout_.stride,
                      0.0);
            // (Kept a column with lookahead only.)
            if (applied_.empty()) continue;
            applied_[static_cast<size_t>(t)] = 0;
            slotPosition_[static_cast<size_t>(t)] = -1;
        }
        storedEnd_ = std::min(storedEnd_, from);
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
        if (accelerated_) {
            greedy_ = p_;
            const int64_t pending = nextPending();
            drawing_ = pending < 0;
            if (pending >= 0) p_ = pending;
        }
        points_.restart();
        ++k_;
        traces_.push_back(trace_);
        // The accelerated rule's pending pivots are not kept: a due state is
        // kept once none is left (the next round draws).
        if (checkpoints_ && checkpoints_->due(k_)) saveDue_ = true;
        if (saveDue_ && (!accelerated_ || drawing_)) {
            saveDue_ = false;
            checkpoints_->save(state(), G_, layout_.stride);
        }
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
        s.accelerated = accelerated_;
        if (accelerated_) {
            s.rounds = accRound_;
            s.proposed = accProposed_;
            s.accepted = accAccepted_;
            s.passes = passes_;
        }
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
        // Kept with no pivot pending: round k draws, its greedy pivot s.pivot.
        drawing_ = accelerated_;
        greedy_ = s.pivot;
        accRound_ = s.rounds;
        accProposed_ = s.proposed;
        accAccepted_ = s.accepted;
        if (accelerated_) passes_ = s.passes;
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
            // A pivot whose column is stored needs no values.
            if (failKey_ < 0 && storedColumn(globalAt(p - lo_)) < 0) {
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
        if (k >= lo_ && k < hi_) {
            for (int32_t t = 0; t <= k; ++t) at(k, t) = rowIn[t];
            // A pivot row has nothing right of its diagonal.
            for (int32_t t = k + 1; t < storedEnd_; ++t) at(k, t) = 0.0;
        }
    }

    // Positions k and p swap their points: the row of the point at k moves
    // unchanged to row p with its residual, and with its point when p's
    // owner does not hold it (placePivot then writes the pivot's row,
    // rounded, as row k).
    void movePoint(int32_t k, int64_t p) {
        const int32_t fromRank = ownerOf(b_.starts, k);
        const int32_t toRank = ownerOf(b_.starts, p);
        // The row with its stored raw entries, which belong to its point.
        const int32_t length = std::max(k, storedEnd_);
        if (fromRank == me_) {
            const int64_t j = k - lo_;
            const int32_t g = globalAt(j);
            moving_.data[0] = 0.0;
            moving_.data[1] = g;
            moving_.residual() = residual_[static_cast<size_t>(row(k))];
            for (int32_t t = 0; t < length; ++t) moving_.row()[t] = at(k, t);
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
            if (toRank != me_) c_.send(moving_.data.data(), moving_.count(length), toRank);
        }
        if (toRank == me_) {
            if (fromRank != me_) c_.receive(moving_.data.data(), moving_.count(length), fromRank);
            if (moving_.failed()) {
                skip_ = true;
                return;
            }
            const int64_t j = p - lo_;
            const int32_t g = moving_.global();
            for (int32_t t = 0; t < length; ++t) at(p, t) = moving_.row()[t];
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
        const double* pivot = width_ > 1 ? candidates_.data() : pivot_.point();
        double* col = G_ + int64_t{k_} * layout_.stride + layout_.rowOffset;
        for (const auto& [j, point] : adopted_) {
            if (j < first || point.values.empty()) continue;
            const double* values = point.values.data();
            for (int32_t w = 0; w < width_; ++w)
                chi2KernelBatch(pivot + int64_t{w} * M_, &values, 1, M_, gamma_,
                                col + w * layout_.stride + j, nullptr, 0);
        }
        if (!spans_.uncached.empty() && width_ > 0) locateFilePoints(first);
        round_ = rowsBase_;
        if (!spans_.uncached.empty() && width_ > 0 && b_.scratch) {
            pieces_ = filePieces(*b_.streams, *b_.lineCounts, spans_, cached_.count, b_.scratch);
            round_.pieces = &pieces_;
        }
        round_.begin = first;
        round_.pivot = pivot;
        round_.gamma = gamma_;
        round_.k = k_;
        round_.width = width_;
        // A stored column goes on from the columns its sweeps applied.
        round_.from = width_ == 0 ? applied_[static_cast<size_t>(k_)] : 0;
        // When stored columns take a sweep this round, the round's own column
        // joins it (the multipliers G(k, t) its update would take: the pivot
        // row as placed), so that G's rows are read once for all of them;
        // its update then only scales it.
        if (!swept_.empty() && round_.from < k_) {
            SweptColumn own;
            own.col = G_ + int64_t{k_} * layout_.stride;
            own.multipliers = pivot_.row() + round_.from;
            own.from = round_.from;
            swept_.push_back(own);
            round_.from = k_;
        }
        round_.swept = swept_.data();
        round_.sweptCount = static_cast<int32_t>(swept_.size());
        round_.sweptTo = k_;
        startScan(first);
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
    // The team did this rank's part as the update finished its blocks
    // (startScan); when this rank computed no rows, it has none.
    RoundScan scan(int32_t k) {
        RoundScan s;
        s.pivot = k + 1;
        c_.scanIn(s);
        if (failKey_ < 0 && !skip_ && compute_) residualScan_.finish(s);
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
    std::vector<FilePiece> pieces_;  // the pass's reading of the files (prepareRows)
    // The state of the rounds, changed by thread 0 only, between barriers.
    RoundCheckpoints* checkpoints_ = nullptr;
    bool saveDue_ = false;       // a checkpoint is due, kept once no pivot is pending
    std::vector<float> traces_;  // the trace before each round so far
    float gamma_ = 0.0f;
    float trace_ = 0.0f;
    int32_t k_ = 0;
    int64_t p_ = 0;
    // Lookahead: columns [k_, storedEnd_) hold the raw kernel columns of the
    // points slotGlobal_ names (their values in candidates_ while the pass
    // computes them); width_ the columns this round's pass computes (0: its
    // pivot's is stored).
    int32_t lookahead_ = 1;
    int32_t storedEnd_ = 0;
    int32_t width_ = 1;
    int32_t passes_ = 0;
    std::vector<int32_t> slotGlobal_;
    // Sweeps: the finished columns each stored column has taken (0 .. its
    // value - 1) and the position of its point, by column; this round's
    // sweep (planSweep).
    std::vector<int32_t> applied_;
    std::vector<int64_t> slotPosition_;
    std::vector<int32_t> sweepSlots_;
    std::vector<double> sweepRows_;
    std::vector<SweptColumn> swept_;
    std::vector<double> candidates_;
    std::vector<double> pool_;                            // the pool's points and rows (selectPool)
    std::vector<std::pair<float, int64_t>> poolEntries_;  // the pool: residual, position
    std::vector<std::pair<float, int64_t>> ownResiduals_;  // selectPool's scratch
    size_t poolWidth_ = 0;                                 // pool_'s values a point
    double outside_ = 0.0;                                 // the largest residual outside the pool
    int32_t most_ = 0;                                     // the candidates this pass may have
    bool pooling_ = false;  // this round's candidates come from a pool
    // The accelerated rule: its settings, the rounds drawn, the last one's
    // proposals examined and accepted, its proposals' positions in draw
    // order, its pending pivots (positions as they are now, global indices
    // and values) from pendingNext_ on; drawing_ while round k_'s pivot
    // waits for a draw (greedy_ the greedy pivot for a round with none).
    bool accelerated_ = false;
    PivotSettings rule_;
    int32_t accRound_ = 0, accProposed_ = 0, accAccepted_ = 0;
    std::vector<int64_t> proposals_, pending_;
    std::vector<int32_t> pendingGlobal_;
    std::vector<double> pendingValues_;
    size_t pendingNext_ = 0;
    bool drawing_ = false;
    int64_t greedy_ = 0;
    bool fetching_ = false;  // the team reads this rank's pool points from files
    struct FetchFile {
        int32_t file;
        std::vector<std::pair<int64_t, size_t>> lines;  // (line, pool entry), in line order
    };
    std::vector<FetchFile> fetchFiles_;
    std::vector<LineScanner> fetchScanners_;  // one a thread
    bool active_ = true;                      // a round is started and its rows are to be computed
    bool compute_ = false;                    // this rank computes rows this round
    int64_t failKey_ = -1;
    std::exception_ptr failError_;
    std::exception_ptr failure_;  // what ends the loop, thrown after the team
    bool skip_ = false;           // another rank failed this round: no work, no residuals
    // This round's scan (scan()) over the block's positions from `first` on,
    // done by the team as the update finishes each block. Rank 0 starts the
    // scan, so its trace is added during the update; on the others it waits
    // for the trace of the ranks before (scanIn).
    void startScan(int32_t first) {
        residualScan_.start(residual_.data() + layout_.rowOffset, first,
                            static_cast<int32_t>(rows_), lo_, threads_, me_ == 0);
    }
    ResidualScan residualScan_;
    // The accelerated rule's round in its rejection step (blocking_: the
    // team forms the block, drawOnTeam): each proposal's pool entry and
    // residual at the draw, and the step's room.
    bool blocking_ = false;
    std::vector<const double*> drawEntry_;
    std::vector<double> drawResidual_;
    RejectionBlock rejection_;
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
