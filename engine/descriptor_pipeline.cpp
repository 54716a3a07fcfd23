#include "descriptor_pipeline.h"

#include <cstdio>
#include <iostream>
#include <new>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "available_memory.h"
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
    progress.stageBegin(stage, title);
    try {
        auto result = work();
        progress.stageEnd(stage);
        return result;
    } catch (const std::bad_alloc&) {
        progress.stageFailed(stage);
        throw OutOfMemoryError(allocation);
    } catch (const std::length_error&) {
        progress.stageFailed(stage);
        throw OutOfMemoryError(allocation, true);
    } catch (...) {
        progress.stageFailed(stage);
        throw;
    }
}

}  // namespace

void warnFactorAboveBudget(int32_t n, int32_t maxRank, const MemoryBudget& budget) {
    const double factorBytes = static_cast<double>(int64_t{n} * maxRank) * 8.0;
    if (!(factorBytes > budget.bytes)) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "warning: the factor G alone needs %.0f bytes, more than the memory budget of "
                  "%.0f bytes\n",
                  factorBytes, budget.bytes);
    std::cerr << text << std::flush;
}

double cacheBudgetBytes(const MemoryBudget& memory) {
    return memory.wholeGigabytes >= 0 ? decimalGigabytes(memory.wholeGigabytes) : memory.bytes;
}

namespace {

// Refuses, before it is made, an allocation of bytes that the system does
// not have available.
void requireMemory(PipelineAllocation allocation, int32_t n, int32_t maxRank, double bytes) {
    const int64_t available = availableMemory();
    if (exceedsAvailable(bytes, available))
        throw OutOfMemoryError(allocation, n, maxRank, bytes, available);
}

// The bytes of the n-sized working arrays of the factorisation: the
// position table, the residuals and the pivot list.
double workingBytes(int32_t n) {
    return static_cast<double>(n) *
           static_cast<double>(sizeof(int32_t) + sizeof(double) + sizeof(int32_t));
}

// n x maxRank zeros, the size formed in 64 bits.
std::vector<double> zeroFactor(int32_t n, int32_t maxRank) {
    const int64_t count = int64_t{n} * maxRank;
    requireMemory(PipelineAllocation::Factor, n, maxRank,
                  static_cast<double>(count) * sizeof(double));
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
    warnFactorAboveBudget(n, s.maxRank, s.memory);
    if (s.memory.wholeGigabytes >= 0)
        return retrieve_data(streams, lineCounts, n, M, s.maxRank, s.memory.wholeGigabytes);
    return fillCache(streams, lineCounts, M, cachedCount(s.memory.bytes, n, M, s.maxRank));
}

}  // namespace

int32_t pointCount(const std::vector<int32_t>& lineCounts, const std::string& descriptorDir,
                   int32_t fileCount) {
    const int64_t total = std::accumulate(lineCounts.begin(), lineCounts.end(), int64_t{0});
    if (total == 0) throw NoPointsError(descriptorDir, fileCount);
    if (total > INT32_MAX) throw TooManyPointsError(descriptorDir, total);
    return static_cast<int32_t>(total);
}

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

    f.n = pointCount(lineCounts, s.descriptorDir, s.fileCount);
    checkFeatureLine(streams, lineCounts, s.descriptorDir);
    f.G = zeroFactor(f.n, s.maxRank);

    const std::vector<double> cache =
        runStage(progress, PipelineStage::FillCache,
                 "using all available memory ( " + s.memory.gigabytes + " gB )...",
                 PipelineAllocation::PointCache,
                 [&] { return fillPointCache(streams, lineCounts, f.n, f.M, s); });
    f.K = static_cast<int32_t>(static_cast<int64_t>(cache.size()) / f.M);

    requireMemory(PipelineAllocation::WorkingArrays, f.n, s.maxRank, workingBytes(f.n));
    IterationRelay iterations(progress, s.quiet);
    f.rank = s.maxRank;
    f.P = runStage(progress, PipelineStage::Factor, "computing ICD...",
                   PipelineAllocation::WorkingArrays, [&] {
                       return tessfact_light(streams, lineCounts, f.G, f.n, f.M, s.gamma, f.rank,
                                             s.tolerance, cache, iterations, s.pivot);
                   });
    return f;
}

}  // namespace tess
