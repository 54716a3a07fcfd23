// The out-of-core factorisation's one round loop. The points are split over
// ranks, each owning a contiguous range of positions; the global decisions of
// every round (the pivot, the trace, the moves between ranks) go through a
// RoundCollective (round_collective.h). One process is the one-rank case:
// tessfact_light runs this loop over SingleProcess with one block {0, n}.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "descriptor_files.h"
#include "pivot_settings.h"
#include "point_cache.h"
#include "round_collective.h"
#include "tessfact_light.h"

namespace tess {

class ScratchStore;  // scratch_store.h

// What one rank holds. Rank r owns the positions [starts[r], starts[r+1])
// (starts has size() + 1 entries, starts.back() = n), which are at first its
// points in global order: whole files, read through streams and lineCounts
// (this rank's files only, the point starts[r] first), the first
// cache->size() / M of them from cache.
struct PointBlock {
    const StreamList* streams = nullptr;
    const std::vector<int32_t>* lineCounts = nullptr;
    const std::vector<double>* cache = nullptr;
    // The same vector as cache when the loop may take its storage over: when
    // every value is an integer from 0 to 255 (+0.0, not -0.0), as in SIFT
    // descriptors, it then holds them as bytes, and the points after them
    // that are bytes too, up to 8x as many (byte_tier.h; the same bits).
    std::vector<double>* narrowableCache = nullptr;
    int32_t M = 0;
    std::vector<int64_t> starts;
    // A failure this rank met before the first round (a bad line it cached
    // beyond what one process caches), key its global point index, -1 none:
    // it counts as met in the first round, if a round runs.
    int64_t pendingKey = -1;
    std::string pendingMessage;
    // The binary store of this rank's points past the cache (column_rows.h),
    // none to parse the text every pass.
    ScratchStore* scratch = nullptr;
    // The cache as fillPointCache leaves it (point_cache.h), in place of
    // cache and narrowableCache: the loop takes its storage over.
    PointCache* filledCache = nullptr;
};

// Where a rank keeps its rows of G: column t at t * stride, the block's
// position i (lo <= i < hi) at row rowOffset + i - lo, and pivot row k at
// row k. A rank holding every position keeps the n x maxRank factor itself
// (rowOffset 0, stride n); any other keeps the maxRank pivot rows first.
struct BlockLayout {
    int64_t lo = 0, hi = 0;
    int64_t rowOffset = 0;
    int64_t stride = 0;
    // The doubles of the rank's G: stride x maxRank.
    int64_t values(int32_t maxRank) const { return stride * maxRank; }
};

// The layout of rank `rank` of the ranks whose first positions are starts.
BlockLayout blockLayout(const std::vector<int64_t>& starts, int32_t rank, int32_t maxRank);

// A point that came from another rank: its global index and values (none
// for a pivot, whose values are never read again).
struct AdoptedPoint {
    int32_t global = 0;
    std::vector<double> values;
};

// The state of this rank's rounds between two rounds, which is all a
// factorisation needs to go on to the same bits: k columns done, the next
// pivot, the trace before every round so far, and this rank's rows (G's
// columns 0..k-1 in the caller's G, laid out as blockLayout says).
struct RoundState {
    int32_t k = 0;
    int64_t pivot = 0;             // the position of round k's pivot
    std::vector<float> traces;     // the trace before rounds 0..k (k + 1 values)
    std::vector<double> residual;  // indexed by the rows of G (rowOffset + rows)
    std::vector<int32_t> order;    // the block's own point at each position, -1 for one adopted
    std::vector<std::pair<int64_t, AdoptedPoint>> adopted;  // by the block's position
    // The accelerated rule's counters (kept only at a round with no pending
    // pivot, so the next round draws): the rounds drawn, and the last
    // round's proposals examined and accepted, and the passes made so far.
    bool accelerated = false;
    int32_t rounds = 0, proposed = 0, accepted = 0, passes = 0;
};

// Where the loop hands its state to be kept (a checkpoint). due and save are
// called on thread 0 between rounds, on every rank at the same rounds.
class RoundCheckpoints {
  public:
    virtual ~RoundCheckpoints() = default;
    // True when the state after k columns is to be kept: the same answer on
    // every rank (a collective when it depends on the clock). Asked after
    // every round; with the accelerated rule a true answer is kept at the
    // first round after it where no pivot of the rule is pending.
    virtual bool due(int32_t k) = 0;
    // Keeps state and the columns 0..state.k-1 of this rank's G (stride
    // values each, column t at G + t * stride). Throws when it cannot: the
    // run then fails, the state kept before still valid.
    virtual void save(const RoundState& state, const double* G, int64_t stride) = 0;
};

// This rank's part of the factor (its rows of G are in the caller's G).
struct BlockFactor {
    std::vector<int32_t> P;  // the block's rows' 1-based global point numbers
    BlockLayout layout;
    int32_t rank = 0;    // columns computed (the same on every rank)
    float trace = 0.0f;  // the residual trace left (n when no column was computed)
    int32_t passes = 0;  // the passes over the points that computed kernel columns
};

// Factors the chi-squared kernel matrix of all n points by pivoted incomplete
// Cholesky decomposition (tessfact_light's arithmetic, bit for bit), every
// rank of c holding the rows of its positions in G: values(maxRank) doubles
// laid out as blockLayout(block.starts, c.rank(), maxRank), zero-filled by
// the caller, filled in place. Each round the pivot's owner broadcasts the
// pivot's row (rounded as the swap rounds it) and point; the point leaving
// the pivot's new position is sent with its row to the owner of the pivot's
// old one, so the permutation is the one-process one; the ordered scan
// (trace, pivot) is passed from rank to rank, and so are the random rule's
// two sums (random_pivot.h). One team of teamSize(rows, 1024) threads
// (thread_count.h) spans every round: the cached points and the column
// update over blocks of rows, each file past the cache read whole by one
// thread; the exchanges on thread 0, the pivot and the trace found by the
// update's blocks and combined in position order (residual_scan.h), so that
// every rank and thread count gives the one-process bits and first error. progress is told of every
// iteration before it runs (on every rank) and of the end. The earliest failure in serial order (a
// malformed or missing line) is thrown on every rank: as the failing rank met it there, as
// RankFailure with its message on the others. Throws std::invalid_argument when G is too small,
// std::bad_alloc when the working arrays (about 20 bytes a row, and per thread 2 x 16 x M doubles)
// do not fit, ThreadCountError for a bad TESS_THREADS.
//
// With rule.lookahead B > 1 (the greedy rule; 0 asks for 32 when some
// points are read from the files, else 1), a round whose pivot has no
// kernel column yet makes a pass computing the raw kernel columns of up to
// B candidates at once into G's columns not yet used (fewer near maxRank):
// the pivot and the picks of greedy run on a pool of the 8B largest
// residuals (over every rank, with the pool's own kernel block less its
// rows of G) that are all but certain (above every residual outside the
// pool), the pool's points read by their owners (the files by the team)
// and broadcast. The rounds that
// follow run in memory (elimination, division, residuals, pivot, each as one
// column a pass does it) while the next pivot is a candidate; its stored
// column moves to the round's and every swap moves the stored entries with
// their row. While they wait, the stored columns whose points sit past the
// pass's last column take the finished columns in sweeps, every 32 columns
// (each entry's terms in column order, none twice, the multipliers the
// pivot row's as its round would send them), so that a round eliminates
// only the columns since its column's last sweep; the owners broadcast
// those points' rows of G. G, P, the rank, the trace and every report are
// those of lookahead 1 bit for bit; only the passes differ.
//
// checkpoints, when given, is handed the state after every round it says is
// due. resume, when given, is the state a checkpoint kept (with G holding
// its columns): the loop goes on from it, telling progress of the rounds
// before it as they were, so that the run gives the bits and reports of one
// that was never stopped. With the accelerated rule a due state is handed
// over at the first round after it with no pivot pending (so the resumed
// run draws next), with the rule's counters.
BlockFactor factorBlock(const PointBlock& block, std::vector<double>& G, float gamma,
                        int32_t maxRank, float tolerance, RoundCollective& c,
                        FactorProgress& progress, const PivotSettings& rule = {},
                        RoundCheckpoints* checkpoints = nullptr,
                        const RoundState* resume = nullptr);

}  // namespace tess
