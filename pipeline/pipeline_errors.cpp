/*
 * Builds the messages of the pipeline's exceptions and stores the figures behind most of them for
 * the accessors. The memory errors share two helpers: memoryMessage words a failed allocation, and
 * refusalMessage adds the needed and available bytes to it, with wording of its own for the
 * working arrays.
 */
#include "pipeline_errors.h"

#include <cstdio>

namespace tess {
namespace {

std::string memoryMessage(PipelineAllocation allocation, bool tooLarge, int32_t n,
                          int32_t maxRank) {
    // Widened before multiplying, since 100000 rows by 50000 columns is 5000000000, past the range
    // of int32_t.
    const std::string count = std::to_string(int64_t{n} * maxRank);
    switch (allocation) {
        case PipelineAllocation::Factor:
            return tooLarge ? "the factor G (" + count + " doubles) is too large"
                            : "not enough memory for the factor G (" + count + " doubles)";
        case PipelineAllocation::PointCache:
            return "not enough memory for the point cache";
        // Covers the path list, stream list, line counts and working arrays; tooLarge changes the
        // text of the factor alone.
        default:
            return "out of memory";
    }
}

// "X bytes needed, Y available" for a refusal beforehand.
std::string refusalMessage(PipelineAllocation allocation, int32_t n, int32_t maxRank, double needed,
                           int64_t available) {
    char figures[96];
    std::snprintf(figures, sizeof figures, ": %.0f bytes needed, %lld available", needed,
                  static_cast<long long>(available));
    if (allocation == PipelineAllocation::WorkingArrays)
        return std::string("not enough memory for the working arrays of the factorisation") +
               figures;
    return memoryMessage(allocation, false, n, maxRank) + figures;
}

}  // namespace

// The message is built from the parameter dir, because the base class is initialised before dir_
// exists.
NoPointsError::NoPointsError(const std::string& dir, int32_t fileCount)
    : std::runtime_error("no points in the descriptor files of '" + dir +
                         "' (no descriptor file found, or all are empty)"),
      dir_(dir),
      fileCount_(fileCount) {}

AutoGammaError::AutoGammaError(const std::string& dir, const std::string& reason)
    : std::runtime_error("cannot choose gamma from the points of '" + dir + "': " + reason) {}

TooManyPointsError::TooManyPointsError(const std::string& dir, int64_t total)
    : std::runtime_error("too many points in '" + dir + "': " + std::to_string(total)),
      dir_(dir),
      total_(total) {}

// This form takes no shape or byte figures, so n_ and maxRank_ keep their default 0, needed_ and
// available_ their -1.
OutOfMemoryError::OutOfMemoryError(PipelineAllocation allocation, bool tooLarge)
    : std::runtime_error(memoryMessage(allocation, tooLarge, 0, 0)),
      allocation_(allocation),
      tooLarge_(tooLarge) {}

OutOfMemoryError::OutOfMemoryError(int32_t n, int32_t maxRank, bool tooLarge)
    : std::runtime_error(memoryMessage(PipelineAllocation::Factor, tooLarge, n, maxRank)),
      allocation_(PipelineAllocation::Factor),
      tooLarge_(tooLarge),
      n_(n),
      maxRank_(maxRank) {}

// Sets every field; tooLarge_ is false because the limit met is the available memory, not what a
// vector can hold.
OutOfMemoryError::OutOfMemoryError(PipelineAllocation allocation, int32_t n, int32_t maxRank,
                                   double needed, int64_t available)
    : std::runtime_error(refusalMessage(allocation, n, maxRank, needed, available)),
      allocation_(allocation),
      tooLarge_(false),
      n_(n),
      maxRank_(maxRank),
      needed_(needed),
      available_(available) {}

}  // namespace tess
