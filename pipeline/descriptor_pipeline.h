// The out-of-core pipeline over a descriptor directory, as tessbatch and the
// descriptor-directory extensions run it: list, open and count the
// descriptor files, fill the point cache, factor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "block_factor.h"
#include "checkpoint_file.h"
#include "line_sink.h"
#include "memory_budget.h"
#include "pipeline_errors.h"
#include "pipeline_progress.h"
#include "pivot_settings.h"
#include "round_collective.h"
#include "scratch_store.h"

namespace tess {

struct PipelineSettings {
    // Joined to each file name without a separator, hence the closing "/".
    std::string descriptorDir;
    int32_t fileCount = 0;
    int32_t maxRank = 0;
    // The point cache is sized from memory.bytes.
    MemoryBudget memory;
    float gamma = 0.5f;
    // gamma is chosen from the points (autoGamma over the first
    // min(n, 1000) of them in global order) in place of the one above.
    bool autoGamma = false;
    float tolerance = 0.0f;
    bool quiet = false;   // the iterations are not reported
    PivotSettings pivot;  // greedy unless asked otherwise
    // Checkpoints to write, and one to go on from (checkpoint_file.h).
    CheckpointSettings checkpoint;
    // Binary input files in point order, read in place of the folder's text
    // files (descriptorDir and fileCount then unused), and their format: ""
    // by each file's extension, else a name of parseBinaryFormat.
    std::vector<std::string> inputs;
    std::string inputFormat;
    // The binary store of the points past the cache (scratch_store.h): in
    // the system's temporary folder unless told otherwise.
    ScratchSettings scratch;
};

// What one run leaves for the result files, on each rank: its rows of the
// factor (all of them on one process).
struct DescriptorFactor {
    std::vector<std::string> paths;  // the path list, fileCount entries ("" for a missing file)
    // This rank's rows: 1-based global point numbers in pivot order (n
    // entries on one process).
    std::vector<int32_t> P;
    // This rank's rows of G, laid out as layout: on one process the n x
    // maxRank factor, column-major (row i, column t at t * n + i).
    std::vector<double> G;
    BlockLayout layout;
    std::vector<int64_t> starts;  // the first position of each rank, then n
    int32_t rank = 0;             // columns computed
    int32_t passes = 0;           // passes over the points that computed kernel columns
    int32_t n = 0;                // points
    int32_t M = 0;                // feature size
    int32_t K = 0;                // points one process holds in its cache
    float gamma = 0.0f;           // the kernel parameter used, chosen or given
    float trace = 0.0f;           // the residual trace left after the last column
};

// The number of points of the counted files of descriptorDir (fileCount
// files). Throws NoPointsError when there are none and TooManyPointsError
// above 2^31 - 1.
int32_t pointCount(const std::vector<int32_t>& lineCounts, const std::string& descriptorDir,
                   int32_t fileCount);

// The first position of each rank and n: file boundaries, the one nearest to
// r x n / ranks for rank r (ranks may own nothing); {0, n} for one rank.
std::vector<int64_t> splitByFiles(const std::vector<int32_t>& lineCounts, int32_t ranks);

// The first position of each rank and n for binary inputs, whose records
// are reached one by one: r x n / ranks for rank r, within a file or not;
// {0, n} for one rank.
std::vector<int64_t> splitByRecords(int64_t n, int32_t ranks);

// Runs the pipeline with settings s on every rank of c (one process when c
// is left out): list, open and count the files (each rank counting its
// share), fill each rank's cache with the first points of its own range of
// whole files (splitByFiles; of records for binary inputs, splitByRecords),
// choose gamma when asked, and factor
// (factorBlock). Each stage is reported to progress (stageBegin, then
// stageEnd or stageFailed) with every line it produces (the path list on
// standard output; the files, counts, cache size and warnings on standard
// error), every iteration unless s.quiet, and the end of the factorisation
// (finished) always; every rank reports what one process reports (only one
// rank's should be shown). With s.autoGamma a stage ChooseGamma runs
// between FillCache and Factor, over the first min(n, 1000) points in
// global order whichever ranks hold them, and reports "gamma : VALUE"
// (%.9g, which reads back as the same float). The descriptor files are
// closed and the cache released before it returns or throws. With
// s.checkpoint.path the state after every due round is written to a
// checkpoint; with s.checkpoint.resumePath the factorisation goes on from
// the checkpoint there (written with the same settings and inputs, else
// CheckpointError), reporting the rounds before it as they were.
// Throws DirectoryListError (the directory cannot be read),
// DescriptorFileError (a listed file that cannot be opened or read, a
// malformed or missing line named by file and line, a file 1 that does not
// begin with a point), NoPointsError, TooManyPointsError (more than
// 2^31 - 1), AutoGammaError (fewer than 2 points, or all sampled points
// alike), OutOfMemoryError (any allocation of a stage, or G; G and the
// working arrays are refused beforehand when they need more than
// availableMemory()), and std::exception for what should not happen (an
// internal fault). Over ranks, a failure met by one rank is thrown on every
// rank, as met on that rank and as RankFailure with its message on the
// others, the earliest in the order one process meets them.
DescriptorFactor factorDescriptorDir(const PipelineSettings& s, PipelineProgress& progress,
                                     RoundCollective& c);
DescriptorFactor factorDescriptorDir(const PipelineSettings& s, PipelineProgress& progress);

// The points of the first fileCount descriptor files of descriptorDir, in
// global order, read as the point cache reads them (n x M, point-major);
// the lines of listing, opening and counting go to lines. Throws as the
// pipeline's first stages do.
struct DescriptorPoints {
    std::vector<std::string> paths;  // the path list
    std::vector<double> X;
    int32_t n = 0;
    int32_t M = 0;
};
DescriptorPoints readDescriptorPoints(const std::string& descriptorDir, int32_t fileCount,
                                      LineSink& lines);

}  // namespace tess
