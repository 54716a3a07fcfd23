#include "rank_pipeline.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

#include "descriptor_files.h"
#include "file_naming.h"
#include "point_access.h"
#include "point_reader.h"

namespace tess {
namespace {

// Reports one stage around work, as the one-process pipeline does.
template <class Work>
auto stage(PipelineProgress& progress, PipelineStage which, const std::string& title, Work&& work) {
    progress.stageBegin(which, title);
    try {
        auto result = work();
        progress.stageEnd(which);
        return result;
    } catch (...) {
        progress.stageFailed(which);
        throw;
    }
}

// Standard error muted while it lives.
class MutedErrors {
  public:
    MutedErrors() : saved_(std::cerr.rdbuf(nullptr)) {}
    ~MutedErrors() { std::cerr.rdbuf(saved_); }

  private:
    std::streambuf* saved_;
};

// Rank r counts the files r, r + ranks, ...; every rank gets every count,
// and rank 0 reports them as countLines does, up to the first file that
// failed to read, whose error every rank then throws.
std::vector<int32_t> countShare(StreamList& streams, int32_t& M, MpiCollective& c) {
    std::vector<int32_t> counts(streams.size(), 0);
    std::string line;
    int32_t featureSize = 0;
    int64_t failed = -1;
    std::string message;
    for (size_t i = static_cast<size_t>(c.rank()); i < streams.size();
         i += static_cast<size_t>(c.size())) {
        counts[i] = countStreamLines(streams[i]->in, line, i == 0 ? &featureSize : nullptr);
        try {
            checkReadError(*streams[i]);
        } catch (const DescriptorFileError& e) {
            failed = static_cast<int64_t>(i);
            message = e.what();
            break;
        }
        rewindStream(streams[i]->in);
    }
    c.sum(counts);
    M = c.broadcastInt(featureSize, 0);
    RoundScan scan;
    c.scanIn(scan);
    if (failed >= 0) scan.fail(failed, c.rank());
    const RoundScan last = c.scanOut(scan);
    const size_t reported = last.failKey >= 0 ? static_cast<size_t>(last.failKey) : counts.size();
    for (size_t i = 0; i < reported; ++i) writeLineCount(i, counts[i]);
    if (last.failKey >= 0) throw RankFailure(c.broadcastText(message, last.failRank));
    writeFeatureSize(M);
    return counts;
}

// The first point of each file, then n.
std::vector<int64_t> fileStarts(const std::vector<int32_t>& lineCounts) {
    std::vector<int64_t> starts(lineCounts.size() + 1, 0);
    for (size_t f = 0; f < lineCounts.size(); ++f) starts[f + 1] = starts[f] + lineCounts[f];
    return starts;
}

// This rank's files: streams and counts of the files holding [lo, hi).
struct OwnFiles {
    StreamList streams;
    std::vector<int32_t> lineCounts;
    std::vector<int64_t> firstPoint;  // global index of each file's first point
};

OwnFiles ownFiles(const StreamList& streams, const std::vector<int32_t>& lineCounts, int64_t lo,
                  int64_t hi) {
    const std::vector<int64_t> starts = fileStarts(lineCounts);
    OwnFiles own;
    for (size_t f = 0; f < lineCounts.size(); ++f) {
        if (lineCounts[f] == 0 || starts[f] < lo || starts[f] >= hi) continue;
        own.streams.push_back(streams[f]);
        own.lineCounts.push_back(lineCounts[f]);
        own.firstPoint.push_back(starts[f]);
    }
    return own;
}

// The global index of the point a DescriptorFileError is about.
int64_t pointOf(const DescriptorFileError& e, const OwnFiles& own, int64_t fallback) {
    for (size_t f = 0; f < own.streams.size(); ++f)
        if (own.streams[f]->path == e.path()) return own.firstPoint[f] + e.line() - 1;
    return fallback;
}

// The cache of this rank and the check of the points one process would have
// cached but this rank does not: a malformed line there fails the cache
// stage as it fails one process. A failure beyond what one process caches
// is left pending for the first round (block.pendingKey).
std::vector<double> fillOwnCache(OwnFiles& own, int64_t lo, int64_t hi, int32_t M, int32_t maxRank,
                                 double budget, int32_t oneProcessK, PointBlock& block,
                                 MpiCollective& c) {
    std::vector<double> cache;
    int64_t key = -1;
    std::string message;
    try {
        const int64_t rows = hi - lo;
        int32_t K = 0;
        {
            MutedErrors quiet;
            K = rows > 0
                    ? std::min<int64_t>(
                          cachedCount(budget, static_cast<int32_t>(rows + maxRank), M, maxRank),
                          rows)
                    : 0;
            cache = fillCache(own.streams, own.lineCounts, M, K);
        }
        const int64_t checkEnd = std::min<int64_t>(hi, oneProcessK);
        if (lo + K < checkEnd) {
            PointReader reader(own.streams, own.lineCounts, cache, M);
            std::vector<int32_t> order(static_cast<size_t>(rows));
            for (int64_t j = 0; j < rows; ++j)
                order[static_cast<size_t>(j)] = static_cast<int32_t>(j);
            std::vector<double> buffer(static_cast<size_t>(M));
            for (int64_t g = lo + K; g < checkEnd; ++g)
                reader.point(order, static_cast<int32_t>(g - lo), buffer.data());
            reader.restart();
        }
    } catch (const DescriptorFileError& e) {
        key = pointOf(e, own, lo);
        message = e.what();
    } catch (const std::exception& e) {
        key = lo;
        message = e.what();
    }
    RoundScan scan;
    c.scanIn(scan);
    if (key >= 0) scan.fail(key, c.rank());
    const RoundScan last = c.scanOut(scan);
    if (last.failKey >= 0 && last.failKey < oneProcessK)
        throw RankFailure(c.broadcastText(message, last.failRank));
    block.pendingKey = key;
    block.pendingMessage = message;
    return cache;
}

// The iterations as they reach the sink (not at all when quiet); the end
// always.
class IterationRelay : public FactorProgress {
  public:
    IterationRelay(PipelineProgress& sink, bool quiet) : sink_(sink), quiet_(quiet) {}
    void iteration(int32_t k, int32_t maxRank, float trace) override {
        if (!quiet_) sink_.iteration(k, maxRank, trace);
    }
    void finished(int32_t rank, float trace) override { sink_.finished(rank, trace); }

  private:
    PipelineProgress& sink_;
    bool quiet_;
};

}  // namespace

std::vector<int64_t> splitByFiles(const std::vector<int32_t>& lineCounts, int32_t ranks) {
    const std::vector<int64_t> bounds = fileStarts(lineCounts);
    const int64_t n = bounds.back();
    std::vector<int64_t> starts(static_cast<size_t>(ranks) + 1, n);
    starts[0] = 0;
    size_t f = 0;
    for (int32_t r = 1; r < ranks; ++r) {
        const int64_t target = n * r / ranks;
        while (f + 1 < bounds.size() &&
               std::llabs(bounds[f + 1] - target) <= std::llabs(bounds[f] - target))
            ++f;
        starts[static_cast<size_t>(r)] = std::max(bounds[f], starts[static_cast<size_t>(r) - 1]);
    }
    return starts;
}

RankFactor factorOverRanks(const PipelineSettings& s, PipelineProgress& progress,
                           MpiCollective& c) {
    RankFactor f;
    f.paths = stage(progress, PipelineStage::ListFiles, "extracting file names...",
                    [&] { return dirList(s.descriptorDir, s.fileCount); });
    StreamList streams = stage(progress, PipelineStage::OpenFiles, "opening files...",
                               [&] { return openFiles(f.paths); });
    const std::vector<int32_t> lineCounts =
        stage(progress, PipelineStage::CountLines, "count lines in files...",
              [&] { return countShare(streams, f.M, c); });
    f.n = pointCount(lineCounts, s.descriptorDir, s.fileCount);
    checkFeatureLine(streams, lineCounts, s.descriptorDir);
    f.starts = splitByFiles(lineCounts, c.size());
    const int64_t lo = f.starts[static_cast<size_t>(c.rank())];
    const int64_t hi = f.starts[static_cast<size_t>(c.rank()) + 1];
    OwnFiles own = ownFiles(streams, lineCounts, lo, hi);

    PointBlock block;
    const double budget = cacheBudgetBytes(s.memory);
    const std::vector<double> cache =
        stage(progress, PipelineStage::FillCache,
              "using all available memory ( " + s.memory.gigabytes + " gB )...", [&] {
                  // What one process caches, with its warnings and its line.
                  warnFactorAboveBudget(f.n, s.maxRank, s.memory);
                  const int32_t oneProcessK = cachedCount(budget, f.n, f.M, s.maxRank);
                  writeCachedCount(oneProcessK);
                  return fillOwnCache(own, lo, hi, f.M, s.maxRank, budget, oneProcessK, block, c);
              });

    block.streams = &own.streams;
    block.lineCounts = &own.lineCounts;
    block.cache = &cache;
    block.M = f.M;
    block.starts = f.starts;
    IterationRelay iterations(progress, s.quiet);
    f.G.assign(static_cast<size_t>(blockLayout(f.starts, c.rank(), s.maxRank).values(s.maxRank)),
               0.0);
    f.block = stage(progress, PipelineStage::Factor, "computing ICD...", [&] {
        return factorBlock(block, f.G, s.gamma, s.maxRank, s.tolerance, c, iterations, s.pivot);
    });
    return f;
}

}  // namespace tess
