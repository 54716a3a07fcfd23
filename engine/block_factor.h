// The out-of-core factorisation of one rank's share of the points: the same
// rounds as tessfact_light, with the global decisions of each round taken
// through a RoundCollective (round_collective.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "descriptor_files.h"
#include "pivot_settings.h"
#include "round_collective.h"
#include "tessfact_light.h"

namespace tess {

// What one rank holds. Rank r owns the positions [starts[r], starts[r+1])
// (starts has size() + 1 entries, starts.back() = n), which are at first its
// points in global order: whole files, read through streams and lineCounts
// (this rank's files only, the point starts[r] first), the first
// cache.size() / M of them from cache.
struct PointBlock {
    const StreamList* streams = nullptr;
    const std::vector<int32_t>* lineCounts = nullptr;
    const std::vector<double>* cache = nullptr;
    int32_t M = 0;
    std::vector<int64_t> starts;
    // A failure this rank met before the first round (a bad line it cached
    // beyond what one process caches), key its global point index, -1 none:
    // it counts as met in the first round, if a round runs.
    int64_t pendingKey = -1;
    std::string pendingMessage;
};

// This rank's part of the factor.
struct BlockFactor {
    std::vector<int32_t> P;  // the rows' 1-based global point numbers
    // (maxRank + rows) x maxRank doubles, column-major with stride
    // maxRank + rows: the first maxRank rows hold the pivot rows, the block's
    // rows follow (row i of the block at maxRank + i).
    std::vector<double> G;
    int64_t rows = 0;    // the block's positions
    int64_t stride = 0;  // maxRank + rows
    int32_t rank = 0;    // columns computed (the same on every rank)
    float trace = 0.0f;  // the residual trace left (n when no column was computed)
};

// Factors as tessfact_light does, bit for bit, every rank holding the rows
// of its positions: each round the pivot's owner broadcasts the pivot's row
// (rounded as the swap rounds it) and point; the point leaving the pivot's
// new position is sent with its row to the owner of the pivot's old one, so
// the permutation is the one-process one; the ordered scan (trace, pivot) is
// passed from rank to rank; the random rule's two sums (random_pivot.h)
// are passed the same way. Each round's rows run on teamSize(rows, 1024)
// threads of this rank (thread_count.h) as in tessfact_light: the cached
// points and the column update over blocks of rows, each file past the cache
// read whole by one thread; the exchanges, the pivot and the trace on the
// calling thread in position order, so that every rank and thread count
// gives the one-process bits and first error. progress is told of every
// iteration on every rank, and finished(rank, trace) at the end. Throws RankFailure on every rank
// with the earliest failure's message (a malformed or missing line, by serial order);
// std::bad_alloc when the block does not fit; ThreadCountError for a bad TESS_THREADS.
BlockFactor factorBlock(const PointBlock& block, float gamma, int32_t maxRank, float tolerance,
                        RoundCollective& c, FactorProgress& progress,
                        const PivotSettings& rule = {});

}  // namespace tess
