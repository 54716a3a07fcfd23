#include "descriptor_pipeline.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <new>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "auto_gamma.h"
#include "available_memory.h"
#include "descriptor_files.h"
#include "file_naming.h"
#include "point_access.h"
#include "point_reader.h"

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

// The iterations as they reach the sink (not at all when quiet); the end
// always, its trace kept in `trace`.
class IterationRelay : public FactorProgress {
  public:
    IterationRelay(PipelineProgress& sink, bool quiet, float& trace)
        : sink_(sink), quiet_(quiet), trace_(trace) {}
    void iteration(int32_t k, int32_t maxRank, float trace) override {
        if (!quiet_) sink_.iteration(k, maxRank, trace);
    }
    void finished(int32_t rank, float trace) override {
        trace_ = trace;
        sink_.finished(rank, trace);
    }

  private:
    PipelineProgress& sink_;
    bool quiet_;
    float& trace_;
};

// autoGamma over the first min(n, kAutoGammaSample) points in global order,
// read as the factorisation reads them (cache first, then the files); the
// stream read last is rewound afterwards. Writes "gamma : VALUE".
float chooseGamma(const StreamList& streams, const std::vector<int32_t>& lineCounts,
                  const std::vector<double>& cache, int32_t n, int32_t M,
                  const PipelineSettings& s) {
    if (n < 2)
        throw AutoGammaError(s.descriptorDir,
                             "it needs at least 2 points, got " + std::to_string(n));
    const int32_t count = std::min(n, kAutoGammaSample);
    std::vector<int32_t> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::vector<double> sample(static_cast<size_t>(count) * static_cast<size_t>(M));
    PointReader reader(streams, lineCounts, cache, M);
    for (int32_t i = 0; i < count; ++i) {
        double* row = sample.data() + static_cast<int64_t>(i) * M;
        const double* point = reader.point(order, i, row);
        if (point != row) std::copy(point, point + M, row);
    }
    reader.restart();
    float gamma = 0.0f;
    try {
        gamma = autoGamma(sample.data(), count, M);
    } catch (const std::invalid_argument& e) {
        throw AutoGammaError(s.descriptorDir, e.what());
    }
    char line[64];
    std::snprintf(line, sizeof line, "gamma : %.9g", static_cast<double>(gamma));
    std::cerr << line << std::endl;
    return gamma;
}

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
    const MemoryBudget memory = cacheBudget(s.memory);  // no more than is available
    if (memory.wholeGigabytes >= 0)
        return retrieve_data(streams, lineCounts, n, M, s.maxRank, memory.wholeGigabytes);
    return fillCache(streams, lineCounts, M, cachedCount(memory.bytes, n, M, s.maxRank));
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

    std::vector<double> cache =
        runStage(progress, PipelineStage::FillCache,
                 "using all available memory ( " + s.memory.gigabytes + " gB )...",
                 PipelineAllocation::PointCache,
                 [&] { return fillPointCache(streams, lineCounts, f.n, f.M, s); });
    f.K = static_cast<int32_t>(static_cast<int64_t>(cache.size()) / f.M);

    // The gamma sample reads the cache as filled, before the factorisation
    // takes it over (and may narrow it to bytes).
    f.gamma = s.gamma;
    if (s.autoGamma)
        f.gamma = runStage(progress, PipelineStage::ChooseGamma, "choosing gamma...",
                           PipelineAllocation::WorkingArrays,
                           [&] { return chooseGamma(streams, lineCounts, cache, f.n, f.M, s); });

    requireMemory(PipelineAllocation::WorkingArrays, f.n, s.maxRank, workingBytes(f.n));
    IterationRelay iterations(progress, s.quiet, f.trace);
    f.rank = s.maxRank;
    f.P = runStage(progress, PipelineStage::Factor, "computing ICD...",
                   PipelineAllocation::WorkingArrays, [&] {
                       return tessfact_light(streams, lineCounts, f.G, f.n, f.M, f.gamma, f.rank,
                                             s.tolerance, std::move(cache), iterations, s.pivot);
                   });
    return f;
}

}  // namespace tess
