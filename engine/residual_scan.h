// The ordered scan of one round's residuals (the trace and the greedy
// pivot), done by the team while the column update runs: each block of rows
// finds its largest residual when the update has finished it, and the
// single-precision trace is added block after block in position order by
// whichever thread finds the next block done, so that only the last blocks
// are left for the team's closing meeting. Every team size and every cut
// into blocks gives the bits of the scan on one thread.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "in_order_blocks.h"
#include "round_collective.h"
#include "thread_team.h"

namespace tess {

// The first position of a run of residuals holding the strictly largest
// one rounded to single precision (NaN never; -0.0 and +0.0 alike),
// position -1 when none is above -infinity.
struct LargestResidual {
    float value = -std::numeric_limits<float>::infinity();
    int64_t position = -1;
};

// The largest residual of residual[0..count), the first one at `first`.
LargestResidual largestResidual(const double* residual, int64_t count, int64_t first);

// trace plus each of residual[0..count) rounded to single precision, in
// order, each sum rounded to single precision.
float addResiduals(float trace, const double* residual, int64_t count);

// The scan on one thread, the reference of the team's: for residual[0..count)
// (the first at position first) in order, each rounded to single precision
// and added to s.trace, and s.best and s.pivot the first position holding
// one strictly above s.best (and the ones before it).
void scanResiduals(RoundScan& s, const double* residual, int64_t count, int64_t first);

class ResidualScan {
  public:
    // A round over rows [begin, end) of residual (row j at position
    // positionOfRow0 + j), cut into blocks as forEachBlock cuts them for a
    // team of at most `threads`. With chained, the trace is added from 0.0f
    // while the team runs (the scan this rank starts is its own); else it is
    // added in finish from the trace handed in. Allocates when the round has
    // more blocks than any before.
    void start(const double* residual, int32_t begin, int32_t end, int64_t positionOfRow0,
               int threads, bool chained);

    // Block b of the round, rows [rows.begin, rows.end), holds its final
    // residuals: called once for each block on the thread that finished it.
    // Does not throw.
    void blockDone(int64_t b, const RowRange& rows);

    // Once the team has met after every blockDone: s, the scan as it comes
    // into this rank (s.trace 0.0f with chained), takes this round's trace
    // and the largest residual in position order, as scanResiduals gives.
    void finish(RoundScan& s);

  private:
    struct Block {
        LargestResidual largest;
        RowRange rows;
    };
    const double* residual_ = nullptr;
    int32_t begin_ = 0, end_ = 0;
    int64_t positionOfRow0_ = 0;
    bool chained_ = false;
    float trace_ = 0.0f;      // the chain so far (chained)
    int64_t blockCount_ = 0;  // set by the last block's blockDone
    std::vector<Block> blocks_;
    InOrderBlocks order_;
};

}  // namespace tess
