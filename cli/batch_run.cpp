#include "batch_run.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "available_memory.h"
#include "batch_steps.h"
#include "descriptor_pipeline.h"
#include "factor_check.h"
#include "factor_rows_file.h"
#include "npy_file.h"
#include "peak_memory.h"
#include "progress_fanout.h"
#include "progress_meter.h"
#include "result_claim.h"
#include "result_files.h"
#include "result_set.h"
#include "run_recorder.h"
#include "run_report.h"
#include "simd_dispatch.h"
#include "thread_count.h"

namespace tess {
namespace {

// A stream buffer that takes every character and keeps none: the lines of
// the ranks that do not speak.
class DiscardBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Runs work on rank 0 only and agrees on its outcome: rank 0 rethrows what
// it met, every other rank throws RankFailure with its message.
template <class Work>
void onRoot(RoundCollective& c, Work&& work) {
    std::exception_ptr failure;
    if (c.rank() == 0) {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    agreeOnFailure(c, failure ? 0 : -1, failure);
}

// A result file on rank 0 written in pieces, finished on disk but not yet
// renamed. The first failure is kept and later pieces are dropped, so that
// the other ranks' pieces are still taken.
class RootFile {
  public:
    RootFile(const std::string& path, ResultFormat format, const std::string& npyHeader) {
        guard([&] {
            file_.emplace(path);
            if (format == ResultFormat::Npy)
                file_->write(npyHeader);
            else
                text_ = std::make_unique<ResultText>(*file_);
        });
    }
    template <class T>
    void append(const T* values, size_t count) {
        guard([&] {
            if (text_)
                text_->appendValues(values, count);
            else
                appendNpyValues(*file_, values, count);
        });
    }
    void append(const std::vector<ValueSpan<double>>& spans) {
        guard([&] {
            if (text_) {
                text_->appendValues(spans);
                return;
            }
            for (const ValueSpan<double>& span : spans)
                appendNpyValues(*file_, span.values, span.count);
        });
    }
    // Writes what is queued and closes the file; rethrows the first failure.
    void finish() {
        guard([&] {
            if (text_) text_->flush();
            file_->finish();
        });
        if (failure_) std::rethrow_exception(failure_);
    }
    AtomicFile& file() { return *file_; }

  private:
    template <class Work>
    void guard(Work&& work) {
        if (failure_) return;
        try {
            work();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    std::optional<AtomicFile> file_;
    std::unique_ptr<ResultText> text_;
    std::exception_ptr failure_;
};

int64_t rowsOf(const DescriptorFactor& f, int32_t rank) {
    return f.starts[static_cast<size_t>(rank) + 1] - f.starts[static_cast<size_t>(rank)];
}

// P, rank after rank, into file (rank 0's); the pivots travel as doubles,
// which hold every point number exactly.
void gatherPivots(const DescriptorFactor& f, RootFile* file, RoundCollective& c) {
    if (c.rank() != 0) {
        const std::vector<double> mine(f.P.begin(), f.P.end());
        c.send(mine.data(), static_cast<int64_t>(mine.size()), 0);
        return;
    }
    file->append(f.P.data(), f.P.size());
    std::vector<double> piece;
    std::vector<int32_t> pivots;
    for (int32_t r = 1; r < c.size(); ++r) {
        piece.resize(static_cast<size_t>(rowsOf(f, r)));
        c.receive(piece.data(), static_cast<int64_t>(piece.size()), r);
        pivots.assign(piece.begin(), piece.end());
        file->append(pivots.data(), pivots.size());
    }
}

// G column after column, each column's rows rank after rank, into file.
// Rank 0 appends the columns in groups of about kGroupValues values, the
// other ranks' rows of a group received first, so that the text of a group
// is shared out over the threads as one sequence (a column of a few
// thousand rows is too short for that); one rank appends all its columns
// at once.
void gatherFactor(const DescriptorFactor& f, int32_t maxRank, RootFile* file, RoundCollective& c) {
    const double* G = f.G.data() + f.layout.rowOffset;
    const int64_t rows = rowsOf(f, c.rank());
    if (c.rank() != 0) {
        for (int32_t t = 0; t < maxRank; ++t) c.send(G + t * f.layout.stride, rows, 0);
        return;
    }
    constexpr int64_t kGroupValues = int64_t{1} << 22;
    const int32_t group =
        c.size() == 1 ? std::max(maxRank, 1)
                      : static_cast<int32_t>(std::clamp<int64_t>(
                            kGroupValues / std::max<int64_t>(f.n, 1), 1, std::max(maxRank, 1)));
    std::vector<double> pieces;  // the other ranks' rows of a group
    std::vector<ValueSpan<double>> spans;
    for (int32_t first = 0; first < maxRank; first += group) {
        const int32_t last = std::min(maxRank, first + group);
        pieces.resize(static_cast<size_t>(int64_t{last - first} * (f.n - rows)));
        spans.clear();
        size_t at = 0;
        for (int32_t t = first; t < last; ++t) {
            spans.push_back({G + t * f.layout.stride, static_cast<size_t>(rows)});
            for (int32_t r = 1; r < c.size(); ++r) {
                const int64_t theirs = rowsOf(f, r);
                c.receive(pieces.data() + at, theirs, r);
                spans.push_back({pieces.data() + at, static_cast<size_t>(theirs)});
                at += static_cast<size_t>(theirs);
            }
        }
        file->append(spans);
    }
}

// The NaN and infinite entries of the whole G: the counts summed, the
// lowest flat index (column-major over all n rows).
NonFiniteValues nonFiniteOverRanks(const DescriptorFactor& f, int32_t maxRank, RoundCollective& c) {
    double count = 0.0;
    double first = INFINITY;
    const int64_t lo = f.layout.lo;
    const int64_t rows = rowsOf(f, c.rank());
    for (int32_t t = 0; t < maxRank; ++t) {
        const double* col = f.G.data() + t * f.layout.stride + f.layout.rowOffset;
        for (int64_t i = 0; i < rows; ++i) {
            if (std::isfinite(col[i])) continue;
            count += 1.0;
            first = std::min(first, static_cast<double>(int64_t{t} * f.n + lo + i));
        }
    }
    std::vector<double> sums{count}, lows{first};
    c.reduce(sums, RoundCollective::Reduce::Sum);
    c.reduce(lows, RoundCollective::Reduce::Min);
    NonFiniteValues all;
    all.count = static_cast<int64_t>(sums[0]);
    all.first = all.count > 0 ? static_cast<int64_t>(lows[0]) : -1;
    return all;
}

// P then G, each finished on disk before either replaces its target; rank 0
// writes, the other ranks send it their rows.
void writeResults(const BatchSettings& s, std::ostream& err, const DescriptorFactor& f,
                  RoundCollective& c) {
    err << "writing P | size =" << f.n << std::endl;
    std::optional<RootFile> pivot, factor;
    if (c.rank() == 0) pivot.emplace(pivotFilePath(s), s.format, npyHeader("<i4", false, {f.n}));
    gatherPivots(f, pivot ? &*pivot : nullptr, c);
    onRoot(c, [&] { pivot->finish(); });
    err << "done" << std::endl;

    err << "writing G | size =" << int64_t{f.n} * s.maxRank << std::endl;
    const std::string header = npyHeader("<f8", true, {int64_t{f.n}, int64_t{s.maxRank}});
    if (c.rank() == 0) factor.emplace(factorFilePath(s), s.format, header);
    if (s.format == ResultFormat::Npy) {
        // Every rank writes its rows into the finished header-only file, at
        // their offsets: no rank's G passes through another.
        onRoot(c, [&] { factor->finish(); });
        const std::string temporary =
            c.broadcastText(factor ? factor->file().temporaryPath() : "", 0);
        std::exception_ptr failure;
        try {
            writeFactorRows(temporary, factorFilePath(s), static_cast<int64_t>(header.size()),
                            FactorRows{f.G.data() + f.layout.rowOffset, f.layout.stride,
                                       rowsOf(f, c.rank()), f.layout.lo},
                            f.n, s.maxRank);
        } catch (...) {
            failure = std::current_exception();
        }
        agreeOnFailure(c, failure ? c.rank() : -1, failure);
    } else {
        gatherFactor(f, s.maxRank, factor ? &*factor : nullptr, c);
        onRoot(c, [&] { factor->finish(); });
    }
    onRoot(c, [&] { publishAll({&pivot->file(), &factor->file()}); });
    err << "done" << std::endl;
}

ReportSettings reportSettings(const BatchSettings& s, int32_t ranks) {
    ReportSettings r;
    r.folder = s.descriptorDir;
    r.files = s.fileCount;
    r.rank = s.maxRank;
    r.budget = s.memory.gigabytes;
    r.autoGamma = s.autoGamma;
    r.tolerance = s.tolerance;
    r.threads = threadCount();
    r.simdPath = activeSimdPathName();
    r.output = s.outputDir;
    r.format = s.format == ResultFormat::Npy ? "npy" : "text";
    r.ranks = ranks;
    if (s.lookaheadGiven) r.lookahead = s.pivot.lookahead;
    r.passes = showsPasses(s);
    return r;
}

// The report's figures over ranks: each step's time as the slowest rank's,
// the peak memory as the largest rank's (and the sum on every rank).
void reduceReport(RunRecorder& recorder, int64_t& peak, int64_t& peakSum, RoundCollective& c) {
    std::vector<double> seconds;
    for (const auto& step : recorder.steps()) seconds.push_back(step.second);
    c.reduce(seconds, RoundCollective::Reduce::Max);
    recorder.setSeconds(seconds);
    std::vector<double> largest{static_cast<double>(peak)}, sum{static_cast<double>(peak)};
    c.reduce(largest, RoundCollective::Reduce::Max);
    c.reduce(sum, RoundCollective::Reduce::Sum);
    peak = static_cast<int64_t>(largest[0]);
    peakSum = static_cast<int64_t>(sum[0]);
}

}  // namespace

bool gammaLooksTooLarge(const DescriptorFactor& f) {
    return f.rank > 0 && static_cast<double>(f.trace) > 0.9 * f.n;
}

DescriptorFactor factorBatch(const BatchSettings& s, PipelineProgress* extra, RoundCollective& c) {
    const bool speaks = c.rank() == 0;
    std::ostream& err = std::cerr;
    std::unique_ptr<ErrorStreamProgress> lines;
    std::unique_ptr<ProgressMeter> meter;
    if (speaks) {
        lines = std::make_unique<ErrorStreamProgress>(std::cout, err, !s.quiet && !s.progress);
        if (s.progress) meter = std::make_unique<ProgressMeter>(err, isatty(STDERR_FILENO) == 1);
    }
    // The meter first: it closes its line before the stage's "done".
    ProgressFanout progress{meter.get(), lines.get(), extra};
    return factorDescriptorDir(pipelineSettings(s, extra != nullptr), progress, c);
}

DescriptorFactor factorBatch(const BatchSettings& s, PipelineProgress* extra) {
    SingleProcess one;
    return factorBatch(s, extra, one);
}

void runBatch(const BatchSettings& s, RoundCollective& c) {
    if (s.threads > 0) setThreadCount(s.threads);
    threadCount();      // a bad TESS_THREADS ends the run before it starts
    availableMemory();  // and so does a bad TESS_AVAILABLE_MEMORY
    const bool speaks = c.rank() == 0;
    DiscardBuffer discard;
    std::ostream silent(&discard);
    std::ostream& err = speaks ? std::cerr : silent;
    // Rank 0 holds the output folder and the lock of the result names
    // before any descriptor file is read (completing or tidying an
    // interrupted publication there first), and probes the report's path.
    std::optional<ResultClaim> claim;
    onRoot(c, [&] {
        makeOutputFolder(s.outputDir);
        claim.emplace(std::vector<std::string>{pivotFilePath(s), factorFilePath(s)});
        tellClaimNote(*claim, err);
        probeReportPath(s.report);
    });
    std::unique_ptr<RunRecorder> recorder;
    if (!s.report.empty()) recorder = std::make_unique<RunRecorder>();
    const DescriptorFactor f = factorBatch(s, recorder.get(), c);

    if (recorder) recorder->begin("write_results");
    writeResults(s, err, f, c);
    if (recorder) recorder->end();
    // The results are in place: the state kept to go on to them is not needed.
    if (!s.checkpoint.path.empty()) removeCheckpoint(s.checkpoint.path, c.rank(), c.size());
    const NonFiniteValues bad = nonFiniteOverRanks(f, s.maxRank, c);
    int64_t peak = recorder ? peakResidentBytes() : 0;
    int64_t peakSum = peak;
    if (recorder) reduceReport(*recorder, peak, peakSum, c);
    if (!speaks) return;
    warnNonFinite(err, bad, f.n);
    if (s.progress || recorder)
        writeReachedRank(f, err, showsPasses(s) ? pivotKindName(s.pivot.kind) : nullptr);
    if (recorder) {
        ReportSettings r = reportSettings(s, c.size());
        r.peakBytesSum = peakSum;
        writeReport(s.report,
                    reportJson(r, f, *recorder, {pivotFilePath(s), factorFilePath(s)}, peak));
    }
    if (!s.autoGamma && gammaLooksTooLarge(f)) warnLargeGamma(f, err);
}

void runBatch(const BatchSettings& s) {
    SingleProcess one;
    runBatch(s, one);
}

}  // namespace tess
