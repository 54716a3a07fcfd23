/*
 * Runs a factorisation from a directory of descriptor files to the finished factor: list, open,
 * count lines, fill the point cache, factor. Each stage passes its result to the next and is
 * reported to the progress sink, which also gets the iterations unless quiet is set. The point
 * count and the zeroed factor are made between stages, so their errors reach the caller without a
 * stage report.
 */
#include "descriptor_pipeline.h"

#include <new>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "descriptor_files.h"
#include "file_naming.h"
#include "point_access.h"

namespace tess {
namespace {

// Reports one stage around work and returns what work returns. A failed
// allocation becomes OutOfMemoryError naming `allocation`.
template <class Work>
auto runStage(PipelineProgress& progress, PipelineStage stage, const std::string& title,
              PipelineAllocation allocation, Work&& work) {
    // Outside the try, so an exception thrown by the sink here is not reported as a failed stage.
    progress.stageBegin(stage, title);
    try {
        auto result = work();
        progress.stageEnd(stage);
        return result;
    } catch (const std::bad_alloc&) {
        progress.stageFailed(stage);
        throw OutOfMemoryError(allocation);
    } catch (const std::length_error&) {
        // A vector throws this when asked for more elements than it can ever hold; the extra true
        // tells that case from memory running out.
        progress.stageFailed(stage);
        throw OutOfMemoryError(allocation, true);
    } catch (...) {
        progress.stageFailed(stage);
        throw;
    }
}

// The iterations as they reach the sink: not at all when quiet.
class IterationRelay : public FactorProgress {
  public:
    // Keeps a reference to the sink, which must outlive the relay. Quiet mutes the iterations
    // alone; stage reports do not pass through here.
    IterationRelay(PipelineProgress& sink, bool quiet) : sink_(sink), quiet_(quiet) {}
    void iteration(int32_t k, int32_t maxRank, float trace) override {
        if (!quiet_) sink_.iteration(k, maxRank, trace);
    }

  private:
    PipelineProgress& sink_;
    bool quiet_;
};

int32_t pointCount(const std::vector<int32_t>& lineCounts, const PipelineSettings& s) {
    // The int64_t{0} start makes the sum 64-bit: two files of 1.5 billion lines give
    // 3,000,000,000, which the check below can then reject instead of overflowing.
    const int64_t total = std::accumulate(lineCounts.begin(), lineCounts.end(), int64_t{0});
    if (total == 0) throw NoPointsError(s.descriptorDir, s.fileCount);
    if (total > INT32_MAX) throw TooManyPointsError(s.descriptorDir, total);
    return static_cast<int32_t>(total);
}

// n x maxRank zeros, the size formed in 64 bits.
std::vector<double> zeroFactor(int32_t n, int32_t maxRank) {
    // For n = 100000 and maxRank = 50000 this is 5,000,000,000 entries, past the range of a 32-bit
    // product.
    const int64_t count = int64_t{n} * maxRank;
    try {
        return std::vector<double>(static_cast<size_t>(count), 0.0);
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError(n, maxRank, false);
    } catch (const std::length_error&) {
        throw OutOfMemoryError(n, maxRank, true);
    }
}

std::vector<double> fillPointCache(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                   int32_t n, int32_t M, const PipelineSettings& s) {
    // A negative wholeGigabytes selects the budget in bytes; zero still counts as whole gigabytes.
    if (s.memory.wholeGigabytes >= 0)
        return retrieve_data(streams, lineCounts, n, M, s.maxRank, s.memory.wholeGigabytes);
    return fillCache(streams, lineCounts, M, cachedCount(s.memory.bytes, n, M, s.maxRank));
}

}  // namespace

DescriptorFactor factorDescriptorDir(const PipelineSettings& s, PipelineProgress& progress) {
    DescriptorFactor f;
    f.paths = runStage(progress, PipelineStage::ListFiles, "extracting file names...",
                       PipelineAllocation::PathList,
                       [&] { return dirList(s.descriptorDir, s.fileCount); });
    StreamList streams =
        runStage(progress, PipelineStage::OpenFiles, "opening files...",
                 PipelineAllocation::StreamList, [&] { return openFiles(f.paths); });
    const std::vector<int32_t> lineCounts =
        runStage(progress, PipelineStage::CountLines, "count lines in files...",
                 PipelineAllocation::LineCounts, [&] { return countLines(streams, f.M); });

    // Must follow the line count and come before anything sized by n; an empty or oversized input
    // stops here, before the factor is allocated.
    f.n = pointCount(lineCounts, s);
    f.G = zeroFactor(f.n, s.maxRank);

    std::vector<double> cache =
        runStage(progress, PipelineStage::FillCache,
                 "using all available memory ( " + s.memory.gigabytes + " gB )...",
                 PipelineAllocation::PointCache,
                 [&] { return fillPointCache(streams, lineCounts, f.n, f.M, s); });
    // The number of points that fit in the cache, at M doubles each: 1200 doubles with M = 60 give
    // 20 points. Taken now because the cache is moved away in the factor stage.
    f.K = static_cast<int32_t>(static_cast<int64_t>(cache.size()) / f.M);

    IterationRelay iterations(progress, s.quiet);
    // Starts at the cap, which is also the number of columns f.G was allocated with.
    f.rank = s.maxRank;
    f.P = runStage(progress, PipelineStage::Factor, "computing ICD...",
                   PipelineAllocation::WorkingArrays, [&] {
                       return tessfact_light(streams, lineCounts, f.G, f.n, f.M, s.gamma, f.rank,
                                             s.tolerance, std::move(cache), iterations);
                   });
    return f;
}

}  // namespace tess
