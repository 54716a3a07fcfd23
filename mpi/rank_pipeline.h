// The out-of-core pipeline over MPI ranks: every rank lists and opens the
// descriptor files, counts its share of them, owns a contiguous range of
// whole files, caches its own points under its own budget and factors its
// rows (block_factor.h). Rank 0 reports exactly what one process reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "block_factor.h"
#include "descriptor_pipeline.h"
#include "mpi_collective.h"

namespace tess {

struct RankFactor {
    std::vector<std::string> paths;
    BlockFactor block;            // this rank's rows
    std::vector<double> G;        // their values, laid out as block.layout
    std::vector<int64_t> starts;  // first position of each rank, then n
    int32_t n = 0;
    int32_t M = 0;
};

// The first position of each rank and n: file boundaries, the one nearest to
// r x n / ranks for rank r (ranks may own nothing).
std::vector<int64_t> splitByFiles(const std::vector<int32_t>& lineCounts, int32_t ranks);

// Runs the pipeline with settings s on every rank of c; progress hears the
// stages and iterations on every rank (only rank 0's should be shown). The
// standard streams of ranks other than 0 are expected to be muted. Throws
// what factorDescriptorDir throws, with the one-process message, on every
// rank: failures of one rank (a malformed or missing line) as RankFailure,
// the earliest in serial order.
RankFactor factorOverRanks(const PipelineSettings& s, PipelineProgress& progress, MpiCollective& c);

}  // namespace tess
