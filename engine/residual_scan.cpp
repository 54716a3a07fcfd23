/*
 * Sums residuals in single precision and picks the first largest one, in one pass or spread over a
 * team's blocks. start sets up a round, blockDone may then come from several threads, and finish
 * merges the stored results into the caller's scan. Maxima can be merged later in any cut, but the
 * sum can't, so it is carried from block to block.
 */
#include "residual_scan.h"

namespace tess {

LargestResidual largestResidual(const double* residual, int64_t count, int64_t first) {
    LargestResidual l;
    for (int64_t i = 0; i < count; ++i) {
        const float r = static_cast<float>(residual[i]);
        // Compared after rounding: 1.0 and 1.0 + 1e-12 both become 1.0f, so the earlier position
        // is kept.
        if (r > l.value) {
            l.value = r;
            l.position = first + i;
        }
    }
    return l;
}

float addResiduals(float trace, const double* residual, int64_t count) {
    // The order matters: 16777216.0f plus 1 plus 1 stays 16777216.0f, while adding a separate sum
    // of 2 would give 16777218.0f.
    for (int64_t i = 0; i < count; ++i) trace = trace + static_cast<float>(residual[i]);
    return trace;
}

void scanResiduals(RoundScan& s, const double* residual, int64_t count, int64_t first) {
    for (int64_t i = 0; i < count; ++i) {
        const float r = static_cast<float>(residual[i]);
        if (r > s.best) {
            s.best = r;
            s.pivot = first + i;
        }
        s.trace = s.trace + r;
    }
}

void ResidualScan::start(const double* residual, int32_t begin, int32_t end, int64_t positionOfRow0,
                         int threads, bool chained) {
    residual_ = residual;
    begin_ = begin;
    end_ = end;
    positionOfRow0_ = positionOfRow0;
    chained_ = chained;
    trace_ = 0.0f;
    blockCount_ = 0;
    // At most 4 blocks a thread, or more of the largest size.
    const int64_t most = ThreadTeam::blocksOf(begin, end, threads).count + 4 * int64_t{threads};
    // Never shrinks, so entries past this round's blocks may still hold rows of an earlier round.
    if (static_cast<int64_t>(blocks_.size()) < most) blocks_.resize(static_cast<size_t>(most));
    order_.reset(most);
}

void ResidualScan::blockDone(int64_t b, const RowRange& rows) {
    Block& block = blocks_[static_cast<size_t>(b)];
    block.rows = rows;
    block.largest = largestResidual(residual_ + rows.begin, int64_t{rows.end} - rows.begin,
                                    positionOfRow0_ + rows.begin);
    if (rows.end == end_) blockCount_ = b + 1;
    if (!chained_) return;
    // The callback reads the rows of block c, which need not be b, so a block's rows are stored
    // before it is reported done.
    order_.done(b, [&](int64_t c) {
        const RowRange& r = blocks_[static_cast<size_t>(c)].rows;
        trace_ = addResiduals(trace_, residual_ + r.begin, int64_t{r.end} - r.begin);
    });
}

void ResidualScan::finish(RoundScan& s) {
    // The blocks' largest ones in position order: a later block's wins only
    // when strictly above, as in one pass (NaN never held, none of a block
    // left aside).
    for (int64_t b = 0; b < blockCount_; ++b) {
        const LargestResidual& l = blocks_[static_cast<size_t>(b)].largest;
        if (l.position >= 0 && l.value > s.best) {
            s.best = l.value;
            s.pivot = l.position;
        }
    }
    if (chained_) {
        order_.finish([&](int64_t c) {
            // order_ was reset for an upper bound on the blocks; numbers past the real count have
            // no rows in this round.
            if (c >= blockCount_) return;
            const RowRange& r = blocks_[static_cast<size_t>(c)].rows;
            trace_ = addResiduals(trace_, residual_ + r.begin, int64_t{r.end} - r.begin);
        });
        s.trace = trace_;
    } else {
        s.trace = addResiduals(s.trace, residual_ + begin_, int64_t{end_} - begin_);
    }
}

}  // namespace tess
