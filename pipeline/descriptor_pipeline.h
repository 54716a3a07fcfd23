// The out-of-core pipeline over a descriptor directory, as tessbatch and the
// descriptor-directory extensions run it: list, open and count the
// descriptor files, fill the point cache, factor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "memory_budget.h"
#include "pipeline_errors.h"
#include "pipeline_progress.h"
#include "pivot_settings.h"

namespace tess {

struct PipelineSettings {
    // Joined to each file name without a separator, hence the closing "/".
    std::string descriptorDir;
    int32_t fileCount = 0;
    int32_t maxRank = 0;
    // A whole number of gigabytes goes to retrieve_data as it stands, any
    // other budget to fillCache through cachedCount of its bytes.
    MemoryBudget memory;
    float gamma = 0.5f;
    // gamma is chosen from the points (autoGamma over the first
    // min(n, 1000) of them in global order) in place of the one above.
    bool autoGamma = false;
    float tolerance = 0.0f;
    bool quiet = false;   // the iterations are not reported
    PivotSettings pivot;  // greedy unless asked otherwise
    // Binary input files in point order, read in place of the folder's text
    // files (descriptorDir and fileCount then unused), and their format: ""
    // by each file's extension, else a name of parseBinaryFormat.
    std::vector<std::string> inputs;
    std::string inputFormat;
};

// What one run leaves for the result files.
struct DescriptorFactor {
    std::vector<std::string> paths;  // the path list, fileCount entries ("" for a missing file)
    std::vector<int32_t> P;          // n entries, 1-based global point numbers in pivot order
    std::vector<double> G;           // n x maxRank, column-major (row i, column t at t * n + i)
    int32_t rank = 0;                // columns computed
    int32_t n = 0;                   // points
    int32_t M = 0;                   // feature size
    int32_t K = 0;                   // points held in the cache
    float gamma = 0.0f;              // the kernel parameter used, chosen or given
    float trace = 0.0f;              // the residual trace left after the last column
};

// The number of points of the counted files of descriptorDir (fileCount
// files). Throws NoPointsError when there are none and TooManyPointsError
// above 2^31 - 1.
int32_t pointCount(const std::vector<int32_t>& lineCounts, const std::string& descriptorDir,
                   int32_t fileCount);

// One warning line on standard error when G (n x maxRank doubles) alone
// needs more than the budget, with both figures (the cache's own warning
// follows it).
void warnFactorAboveBudget(int32_t n, int32_t maxRank, const MemoryBudget& budget);

// The budget in bytes that the point cache is sized from: the whole
// gigabytes as retrieve_data forms them, else the budget's bytes.
double cacheBudgetBytes(const MemoryBudget& memory);

// Runs the pipeline with settings s. Each stage is reported to progress
// (stageBegin, then stageEnd or stageFailed), and so is every iteration
// unless s.quiet, and the end of the factorisation (finished) always; the
// stages write the path list to standard output and their file list, counts
// and cache size to standard error. With s.autoGamma a stage ChooseGamma
// runs between FillCache and Factor and writes "gamma : VALUE" (%.9g, which
// reads back as the same float) to standard error. The descriptor
// files are closed and the cache released before it returns or throws.
// Throws DirectoryListError (the directory cannot be read),
// DescriptorFileError (a listed file that cannot be opened or read, a
// malformed or missing line named by file and line, a file 1 that does not
// begin with a point), NoPointsError, TooManyPointsError (more than
// 2^31 - 1), AutoGammaError (fewer than 2 points, or all sampled points
// alike), OutOfMemoryError (any allocation of a stage, or G; G and the
// working arrays are refused beforehand when they need more than
// availableMemory()), and std::exception for what should not happen (an
// internal fault).
DescriptorFactor factorDescriptorDir(const PipelineSettings& s, PipelineProgress& progress);

}  // namespace tess
