// The point cache as the out-of-core loop reads it. The budget grants the
// cache K points of doubles; when those K points are all integers from 0 to
// 255 (+0.0, not -0.0), as in SIFT descriptors, the same memory holds 8K
// points as bytes: the K cached points narrowed in place to its front, then
// the points K..8K-1 of the block's files read into the rest (the byte
// tier), so that later passes never read them from the files. The values
// are the same exactly, so every result keeps its bits.
#pragma once

#include <cstdint>
#include <vector>

#include "byte_values.h"
#include "column_rows.h"
#include "descriptor_files.h"
#include "point_cache.h"

namespace tess {

// The cached points of `cache` (its K = cache.size() / M points of M
// doubles, point-major) for a block of `rows` points of streams/lineCounts
// (the block's own files, its point 0 first), on `threads` threads.
// narrowable is null or &cache, when the loop may take its storage over.
//
// When narrowable is null or the cache does not hold bytes: the doubles as
// they are. When it holds bytes and the block has points past it, `threads`
// > 1 or the kernel reads bytes itself (chi2ReadsBytes; on one thread on the
// plain path, widening the K points costs more than the traffic it saves
// unless the tier adds points): the cache's storage is taken over, the
// K points narrowed to its front and the tier read behind them, the points
// K..min(8K, rows)-1 up to the first one that is not all bytes, that a file
// does not deliver or that does not parse (it and those after it stay in the
// files, where the loop meets them as it would without the tier). Files are
// read whole by one thread each; every stream read is rewound after. Throws
// std::bad_alloc when a thread's buffers do not fit, ThreadCountError for a
// bad TESS_THREADS; a read error only ends the tier.
CachedPoints cachedPoints(const std::vector<double>& cache, std::vector<double>* narrowable,
                          int32_t M, int64_t rows, const StreamList& streams,
                          const std::vector<int32_t>& lineCounts, int threads);

// The same for a cache as fillPointCache leaves it (of M values a point, or
// empty), whose storage the loop
// takes over: bytes stay bytes, with the tier behind them, except where
// the loop keeps doubles (as above), where they are widened in place;
// doubles of form Unchecked are checked and narrowed as above; doubles of
// form Doubles stay as they are. The cache's form follows. Throws as above.
CachedPoints cachedPoints(PointCache& cache, int32_t M, int64_t rows, const StreamList& streams,
                          const std::vector<int32_t>& lineCounts, int threads);

}  // namespace tess
