// The out-of-core chi-squared incomplete Cholesky factorisation.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "descriptor_files.h"
#include "pivot_settings.h"
#include "point_cache.h"

namespace tess {

// Receives the progress of one factorisation.
class FactorProgress {
  public:
    virtual ~FactorProgress() = default;
    // Called before iteration k (0-based, so k columns are done) with the
    // maximum rank and the residual trace left (n before the first).
    virtual void iteration(int32_t k, int32_t maxRank, float trace) = 0;
    // Called once at the end with the reached rank and the residual trace
    // left after the last column (n when no column was computed).
    virtual void finished(int32_t /*rank*/, float /*trace*/) {}
};

// Factors the chi-squared kernel matrix of the n points of the descriptor
// files by pivoted incomplete Cholesky decomposition, K(P, P) ~ G G'.
//   streams, lineCounts  the open, counted files, as the point cache left them;
//                        read through a PointReader (the stream read last is
//                        rewound at the end of every iteration).
//   G      n x rank doubles, column-major (row i, column t at t * n + i),
//          zero-filled by the caller; filled in place.
//   M      feature size; gamma the kernel parameter; tolerance the bound on
//          the residual trace (single precision, as the factorisation keeps
//          distances and residuals).
//   rank   in: the maximum rank (columns of G); out: the columns computed.
//   cache  the first K = cache.size() / M points, point-major; the other
//          points are read from their files in every iteration.
//   progress  told of every iteration before it runs, and of the end.
//   pivot  the pivot rule: greedy (the largest residual first, position 0
//          first) or random (random_pivot.h, over the residuals, which are
//          single-precision values held widened to double, from iteration 0
//          on).
// Returns P: P[i] is the 1-based global index of the point in row i of G.
// Stops when the residual trace is not strictly above the tolerance (NaN
// included), after rank columns, or when every point is a pivot. This is
// the round loop of factorBlock (block_factor.h) over one process holding
// every position, on teamSize(n, 1024) threads (thread_count.h), so that
// every thread count gives the bits, messages and first error of one (the
// bad line met first in the one-thread order of positions).
// Throws DescriptorFileError naming the file and line of a malformed or
// missing descriptor line; std::invalid_argument when the sizes do not fit
// together; std::bad_alloc when the working arrays (about 24 bytes per
// point, and per thread 256 KB and 2 x 16 x M doubles) do not fit;
// ThreadCountError for a bad TESS_THREADS.
std::vector<int32_t> tessfact_light(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                    std::vector<double>& G, int32_t n, int32_t M, float gamma,
                                    int32_t& rank, float tolerance,
                                    const std::vector<double>& cache, FactorProgress& progress,
                                    const PivotSettings& pivot = {});

// The same, taking the cache over (PointBlock::narrowableCache: bytes in
// its own storage when every value is an integer 0..255, with up to 8x the
// points, byte_tier.h);
// the results, messages and errors are those of the other form, bit for bit.
std::vector<int32_t> tessfact_light(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                    std::vector<double>& G, int32_t n, int32_t M, float gamma,
                                    int32_t& rank, float tolerance, std::vector<double>&& cache,
                                    FactorProgress& progress, const PivotSettings& pivot = {});

// The same, taking over a cache as fillPointCache fills it (of M values a
// point; PointBlock::filledCache); the results, messages and errors are
// those of the other forms, bit for bit.
std::vector<int32_t> tessfact_light(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                    std::vector<double>& G, int32_t n, int32_t M, float gamma,
                                    int32_t& rank, float tolerance, PointCache&& cache,
                                    FactorProgress& progress, const PivotSettings& pivot = {});

// The iteration line "nbre of iterations : k | total = maxRank".
std::string iterationLineText(int32_t k, int32_t maxRank);

// Writes iterationLineText(k, maxRank), a line end and a flush to out.
void writeIterationLine(std::ostream& out, int32_t k, int32_t maxRank);

}  // namespace tess
