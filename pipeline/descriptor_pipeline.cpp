#include "descriptor_pipeline.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <utility>

#include "auto_gamma.h"
#include "available_memory.h"
#include "binary_stages.h"
#include "binary_streams.h"
#include "byte_tier.h"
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

// Rank r counts the files r, r + ranks, ... (countLineShare); every rank
// gets every count, and reports them as countLines does, up to the first
// file that failed to read, whose error every rank then throws.
std::vector<int32_t> countShare(StreamList& streams, int32_t& M, RoundCollective& c,
                                LineSink& lines) {
    LineCountShare share = countLineShare(streams, c.rank(), c.size());
    c.sum(share.counts);
    // File 0, whose first line gives the feature size, is rank 0's.
    double featureSize = share.featureSize;
    c.broadcast(&featureSize, 1, 0);
    RoundScan scan;
    c.scanIn(scan);
    if (share.failedFile >= 0) scan.fail(share.failedFile, c.rank());
    const RoundScan last = c.scanOut(scan);
    const size_t reported =
        last.failKey >= 0 ? static_cast<size_t>(last.failKey) : share.counts.size();
    for (size_t i = 0; i < reported; ++i)
        lines.line(LineStream::Err, lineCountText(i, share.counts[i]));
    agreeOnFailure(c, last.failKey >= 0 && last.failRank == c.rank() ? last.failKey : -1,
                   share.failure);
    if (!streams.empty()) M = static_cast<int32_t>(featureSize);
    lines.line(LineStream::Err, featureSizeText(M));
    return std::move(share.counts);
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

// The global index of the point the error of a rank's reading is about:
// the line of a DescriptorFileError in one of its files, else fallback.
int64_t pointOf(const std::exception_ptr& error, const OwnFiles& own, int64_t fallback) {
    try {
        std::rethrow_exception(error);
    } catch (const DescriptorFileError& e) {
        for (size_t f = 0; f < own.streams.size(); ++f) {
            if (own.streams[f]->path != e.path()) continue;
            // A span of a binary input: the line is the record in its file.
            const BinarySpan* span = own.streams[f]->binary.get();
            const int64_t fileStart =
                span ? span->firstPoint - span->firstRecord : own.firstPoint[f];
            return fileStart + e.line() - 1;
        }
    } catch (...) {
    }
    return fallback;
}

// Refuses, before it is made, an allocation of bytes that the system does
// not have available.
void requireMemory(PipelineAllocation allocation, int32_t n, int32_t maxRank, double bytes) {
    const int64_t available = availableMemory();
    if (exceedsAvailable(bytes, available))
        throw OutOfMemoryError(allocation, n, maxRank, bytes, available);
}

// The bytes of a rank's working arrays of the factorisation: the residuals,
// the position table and its inverse, and the pivot list.
double workingBytes(int64_t rows) {
    return static_cast<double>(rows) * static_cast<double>(sizeof(double) + 3 * sizeof(int32_t));
}

// This rank's rows of G, zero-filled (n x maxRank on one process); every
// rank agrees on a refusal.
std::vector<double> zeroFactor(int32_t n, int32_t maxRank, const BlockLayout& layout,
                               RoundCollective& c) {
    std::vector<double> G;
    std::exception_ptr failure;
    try {
        const int64_t count = layout.values(maxRank);
        requireMemory(PipelineAllocation::Factor, n, maxRank,
                      static_cast<double>(count) * sizeof(double));
        try {
            G.assign(static_cast<size_t>(count), 0.0);
        } catch (const std::bad_alloc&) {
            throw OutOfMemoryError(n, maxRank, false);
        } catch (const std::length_error&) {
            throw OutOfMemoryError(n, maxRank, true);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    agreeOnFailure(c, failure ? 0 : -1, failure);
    return G;
}

// One warning line when G (n x maxRank doubles) alone needs more than the
// budget, with both figures (the cache's own warning follows it).
void warnFactorAboveBudget(int32_t n, int32_t maxRank, const MemoryBudget& budget,
                           LineSink& lines) {
    const double factorBytes = static_cast<double>(int64_t{n} * maxRank) * 8.0;
    if (!(factorBytes > budget.bytes)) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "warning: the factor G alone needs %.0f bytes, more than the memory budget of "
                  "%.0f bytes",
                  factorBytes, budget.bytes);
    lines.line(LineStream::Err, text);
}

// This rank's cache: the first points of its own files under the whole
// budget (after its rows of G), reported as the cache one process fills.
// A rank caches points that one process would not, and the other way
// round: a bad line among the points one process caches fails this stage
// as it fails one process (so each rank reads those of its own that it
// does not cache); one beyond them is left pending for the first round,
// where one process meets it (block.pendingKey).
PointCache fillOwnCache(OwnFiles& own, const BlockLayout& layout, int32_t n, int32_t M,
                        const PipelineSettings& s, PointBlock& block, int32_t& oneProcessK,
                        RoundCollective& c, LineSink& lines) {
    warnFactorAboveBudget(n, s.maxRank, s.memory, lines);
    // No more than is available now (results do not depend on the cache).
    const MemoryBudget memory = cacheBudget(s.memory, lines);
    oneProcessK = cachedCount(memory.bytes, n, M, s.maxRank, lines);
    // Rank 0's figure for every rank: the ranks' memory available may differ.
    double agreedK = oneProcessK;
    c.broadcast(&agreedK, 1, 0);
    oneProcessK = static_cast<int32_t>(agreedK);
    lines.line(LineStream::Err, cachedCountText(oneProcessK));
    const int64_t rows = layout.hi - layout.lo;
    PointCache cache;
    std::exception_ptr failure;
    int64_t key = -1;
    try {
        NoLines silent;
        const int32_t K =
            rows > 0 ? static_cast<int32_t>(std::min<int64_t>(
                           cachedCount(memory.bytes, static_cast<int32_t>(layout.rowOffset + rows),
                                       M, s.maxRank, silent),
                           rows))
                     : 0;
        // Bytes when they are: the loop holds them as bytes (byte_tier.h).
        cache = fillPointCache(own.streams, own.lineCounts, M, K, silent, true);
        const int64_t checkEnd = std::min<int64_t>(layout.hi, oneProcessK);
        if (layout.lo + K < checkEnd) {
            PointReader reader(own.streams, own.lineCounts, cache, M);
            std::vector<int32_t> order(static_cast<size_t>(rows));
            std::iota(order.begin(), order.end(), 0);
            std::vector<double> buffer(static_cast<size_t>(M));
            for (int64_t g = layout.lo + K; g < checkEnd; ++g)
                reader.point(order, static_cast<int32_t>(g - layout.lo), buffer.data());
            reader.restart();
        }
    } catch (...) {
        failure = std::current_exception();
        key = pointOf(failure, own, layout.lo);
    }
    RoundScan scan;
    c.scanIn(scan);
    if (key >= 0) scan.fail(key, c.rank());
    const RoundScan last = c.scanOut(scan);
    if (last.failKey >= 0 && last.failKey < oneProcessK) {
        agreeOnFailure(c, last.failRank == c.rank() ? last.failKey : -1, failure);
    } else if (key >= 0) {
        block.pendingKey = key;
        block.pendingMessage = messageOf(failure);
    }
    return cache;
}

// The points of this rank the loop holds in memory: the cache's K, or 8K
// when they are bytes, the byte tier reading the points K..8K-1 into the
// same memory (byte_tier.h). The store begins there; should the tier end
// earlier (a point that is not bytes), the files between are read from the
// text, as without a store. When the cache holds all the rank's `rows`
// points, K: the store has nothing to hold either way, and the check of
// every value is not paid twice.
int64_t heldPoints(const PointCache& cache, int64_t rows) {
    const int64_t K = cache.count();
    const bool bytes = cache.form() == PointCache::Form::Bytes ||
                       (cache.form() == PointCache::Form::Unchecked &&
                        holdsBytes(cache.doubles(), cache.storageDoubles()));
    if (K == 0 || K >= rows || !bytes) return K;
    return 8 * K;
}

// This rank's store of its text files' points past its cache (none when
// every point is cached, the inputs are binary or s.scratch is off). Its
// warnings go to lines; a folder given by name that cannot take it fails
// the run on every rank.
std::unique_ptr<ScratchStore> makeScratchStore(const OwnFiles& own, int64_t cachedPoints, int32_t M,
                                               const ScratchSettings& s, RoundCollective& c,
                                               LineSink& lines) {
    std::vector<int64_t> from, count;
    std::vector<std::string> names;
    int64_t first = 0;
    for (size_t f = 0; f < own.lineCounts.size(); ++f) {
        const bool text = f < own.streams.size() && !own.streams[f]->binary;
        names.push_back(f < own.streams.size() ? own.streams[f]->path : "");
        count.push_back(text ? own.lineCounts[f] : 0);
        from.push_back(text ? std::max<int64_t>(0, cachedPoints - first) : 0);
        first += own.lineCounts[f];
    }
    std::unique_ptr<ScratchStore> store;
    std::vector<std::string> warnings;
    std::exception_ptr failure;
    try {
        store = ScratchStore::make(s, from, count, names, M, warnings);
    } catch (...) {
        failure = std::current_exception();
    }
    agreeOnFailure(c, failure ? 0 : -1, failure);
    for (const std::string& w : warnings) lines.line(LineStream::Err, w);
    return store;
}

// autoGamma over the first min(n, kAutoGammaSample) points in global order,
// each read by the rank that holds it (cache first, then its files, as the
// factorisation reads them) and sent to every rank. Reports
// "gamma : VALUE".
float chooseGamma(const OwnFiles& own, const PointCache& cache, const std::vector<int64_t>& starts,
                  int32_t n, int32_t M, const PipelineSettings& s, RoundCollective& c,
                  LineSink& lines) {
    if (n < 2)
        throw AutoGammaError(s.descriptorDir,
                             "it needs at least 2 points, got " + std::to_string(n));
    const int32_t count = std::min(n, kAutoGammaSample);
    std::vector<double> sample(static_cast<size_t>(count) * static_cast<size_t>(M));
    const int64_t lo = starts[static_cast<size_t>(c.rank())];
    const int64_t hi = std::min<int64_t>(starts[static_cast<size_t>(c.rank()) + 1], count);
    std::exception_ptr failure;
    int64_t key = -1;
    if (lo < hi) {
        std::vector<int32_t> order(static_cast<size_t>(hi - lo));
        std::iota(order.begin(), order.end(), 0);
        PointReader reader(own.streams, own.lineCounts, cache, M);
        int64_t g = lo;
        try {
            for (; g < hi; ++g) {
                double* row = sample.data() + g * M;
                const double* point = reader.point(order, static_cast<int32_t>(g - lo), row);
                if (point != row) std::copy(point, point + M, row);
            }
        } catch (...) {
            failure = std::current_exception();
            key = g;
        }
        reader.restart();
    }
    agreeOnFailure(c, key, failure);
    for (int32_t r = 0; r < c.size(); ++r) {
        const int64_t first = starts[static_cast<size_t>(r)];
        const int64_t end = std::min<int64_t>(starts[static_cast<size_t>(r) + 1], count);
        if (first < end) c.broadcast(sample.data() + first * M, (end - first) * M, r);
    }
    float gamma = 0.0f;
    try {
        gamma = autoGamma(sample.data(), count, M);
    } catch (const std::invalid_argument& e) {
        throw AutoGammaError(s.descriptorDir, e.what());
    }
    char line[64];
    std::snprintf(line, sizeof line, "gamma : %.9g", static_cast<double>(gamma));
    lines.line(LineStream::Err, line);
    return gamma;
}

// What a checkpoint of this run must have been written with: every setting
// the results depend on (not the budget or the threads), and the split.
std::vector<std::string> identityLines(const PipelineSettings& s, const DescriptorFactor& f,
                                       const RoundCollective& c) {
    char gamma[64], tolerance[64];
    std::snprintf(gamma, sizeof gamma, "gamma %a", static_cast<double>(f.gamma));
    std::snprintf(tolerance, sizeof tolerance, "tolerance %a", static_cast<double>(s.tolerance));
    return {"folder " + s.descriptorDir,
            "files " + std::to_string(s.fileCount),
            "rank " + std::to_string(s.maxRank),
            gamma,
            tolerance,
            "pivot rule " + std::to_string(static_cast<int>(s.pivot.kind)) + " seed " +
                std::to_string(s.pivot.seed) +
                (s.pivot.kind == PivotKind::Accelerated
                     ? " proposals " + std::to_string(s.pivot.proposals)
                     : ""),
            "points " + std::to_string(f.n) + " of " + std::to_string(f.M) + " values",
            "ranks " + std::to_string(c.size()) + ", this one " + std::to_string(c.rank())};
}

// The descriptor files listed, opened and counted, as the first stages
// report them.
struct CountedFiles {
    std::vector<std::string> paths;
    StreamList streams;
    std::vector<int32_t> lineCounts;
    int32_t n = 0;
    int32_t M = 0;
};

// Binary inputs (binary_stages.h) in place of the folder's text files when
// there are any; their counts come from each file's header, so every rank
// reads all of them.
CountedFiles listOpenCount(const std::string& dir, int32_t fileCount,
                           const std::vector<std::string>& inputs, const std::string& inputFormat,
                           PipelineProgress& progress, RoundCollective& c) {
    CountedFiles f;
    BinaryStages binary(inputs, inputFormat);
    f.paths = runStage(progress, PipelineStage::ListFiles,
                       binary.title("extracting file names...", "input files..."),
                       PipelineAllocation::PathList, [&] {
                           return binary.active() ? binary.list(progress)
                                                  : dirList(dir, fileCount, progress);
                       });
    f.streams = runStage(
        progress, PipelineStage::OpenFiles, "opening files...", PipelineAllocation::StreamList,
        [&] { return binary.active() ? binary.open(progress) : openFiles(f.paths, progress); });
    f.lineCounts = runStage(progress, PipelineStage::CountLines,
                            binary.title("count lines in files...", "reading headers..."),
                            PipelineAllocation::LineCounts, [&] {
                                return binary.active() ? binary.counts(f.M, progress)
                                                       : countShare(f.streams, f.M, c, progress);
                            });
    f.n = pointCount(f.lineCounts, dir, fileCount);
    if (!binary.active()) checkFeatureLine(f.streams, f.lineCounts, dir);
    return f;
}

}  // namespace

int32_t pointCount(const std::vector<int32_t>& lineCounts, const std::string& descriptorDir,
                   int32_t fileCount) {
    const int64_t total = std::accumulate(lineCounts.begin(), lineCounts.end(), int64_t{0});
    if (total == 0) throw NoPointsError(descriptorDir, fileCount);
    if (total > INT32_MAX) throw TooManyPointsError(descriptorDir, total);
    return static_cast<int32_t>(total);
}

std::vector<int64_t> splitByRecords(int64_t n, int32_t ranks) {
    std::vector<int64_t> starts(static_cast<size_t>(ranks) + 1, n);
    for (int32_t r = 0; r < ranks; ++r) starts[static_cast<size_t>(r)] = n * r / ranks;
    return starts;
}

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

DescriptorFactor factorDescriptorDir(const PipelineSettings& s, PipelineProgress& progress,
                                     RoundCollective& c) {
    DescriptorFactor f;
    CountedFiles files =
        listOpenCount(s.descriptorDir, s.fileCount, s.inputs, s.inputFormat, progress, c);
    f.paths = std::move(files.paths);
    f.n = files.n;
    f.M = files.M;
    if (s.inputs.empty()) {
        f.starts = splitByFiles(files.lineCounts, c.size());
    } else {
        f.starts = splitByRecords(f.n, c.size());
        cutSpansAt(files.streams, files.lineCounts, f.starts);
    }
    f.layout = blockLayout(f.starts, c.rank(), s.maxRank);
    OwnFiles own = ownFiles(files.streams, files.lineCounts, f.layout.lo, f.layout.hi);
    f.G = zeroFactor(f.n, s.maxRank, f.layout, c);

    PointBlock block;
    PointCache cache =
        runStage(progress, PipelineStage::FillCache,
                 "using all available memory ( " + s.memory.gigabytes + " gB )...",
                 PipelineAllocation::PointCache,
                 [&] { return fillOwnCache(own, f.layout, f.n, f.M, s, block, f.K, c, progress); });

    // The gamma sample reads the cache as filled (bytes widened as they are
    // read), before the factorisation takes it over.
    f.gamma = s.gamma;
    if (s.autoGamma)
        f.gamma = runStage(progress, PipelineStage::ChooseGamma, "choosing gamma...",
                           PipelineAllocation::WorkingArrays, [&] {
                               return chooseGamma(own, cache, f.starts, f.n, f.M, s, c, progress);
                           });

    requireMemory(PipelineAllocation::WorkingArrays, f.n, s.maxRank,
                  workingBytes(f.layout.hi - f.layout.lo));
    const CheckpointSettings& cs = s.checkpoint;
    std::string identity;
    if (!cs.path.empty() || !cs.resumePath.empty())
        identity = checkpointIdentity(identityLines(s, f, c), f.paths);
    std::optional<RoundState> resume;
    if (!cs.resumePath.empty())
        resume = readCheckpoint(cs.resumePath, c, identity, f.layout, s.maxRank, f.G);
    std::optional<FileCheckpoints> checkpoints;
    if (!cs.path.empty()) checkpoints.emplace(cs, identity, c);
    block.streams = &own.streams;
    block.lineCounts = &own.lineCounts;
    block.filledCache = &cache;
    block.M = f.M;
    block.starts = f.starts;
    const std::unique_ptr<ScratchStore> scratch = makeScratchStore(
        own, heldPoints(cache, f.layout.hi - f.layout.lo), f.M, s.scratch, c, progress);
    block.scratch = scratch.get();
    IterationRelay iterations(progress, s.quiet, f.trace);
    BlockFactor rows = runStage(
        progress, PipelineStage::Factor, "computing ICD...", PipelineAllocation::WorkingArrays,
        [&] {
            return factorBlock(block, f.G, f.gamma, s.maxRank, s.tolerance, c, iterations, s.pivot,
                               checkpoints ? &*checkpoints : nullptr, resume ? &*resume : nullptr);
        });
    if (scratch)
        for (const std::string& note : scratch->notes()) progress.line(LineStream::Err, note);
    f.P = std::move(rows.P);
    f.rank = rows.rank;
    f.passes = rows.passes;
    return f;
}

DescriptorFactor factorDescriptorDir(const PipelineSettings& s, PipelineProgress& progress) {
    SingleProcess one;
    return factorDescriptorDir(s, progress, one);
}

DescriptorPoints readDescriptorPoints(const std::string& descriptorDir, int32_t fileCount,
                                      LineSink& lines) {
    // The stages' lines alone, no stage titles.
    struct Lines : PipelineProgress {
        explicit Lines(LineSink& to) : to_(to) {}
        void line(LineStream stream, const std::string& text) override { to_.line(stream, text); }
        void stageBegin(PipelineStage, const std::string&) override {}
        void stageEnd(PipelineStage) override {}
        void stageFailed(PipelineStage) override {}
        void iteration(int32_t, int32_t, float) override {}
        LineSink& to_;
    } progress(lines);
    SingleProcess one;
    CountedFiles files = listOpenCount(descriptorDir, fileCount, {}, "", progress, one);
    DescriptorPoints points;
    points.paths = std::move(files.paths);
    points.n = files.n;
    points.M = files.M;
    points.X = fillCache(files.streams, files.lineCounts, files.M, files.n, lines);
    return points;
}

}  // namespace tess
