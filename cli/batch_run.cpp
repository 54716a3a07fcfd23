#include "batch_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>

#include "descriptor_pipeline.h"
#include "factor_check.h"
#include "npy_file.h"
#include "peak_memory.h"
#include "progress_fanout.h"
#include "progress_meter.h"
#include "result_claim.h"
#include "result_files.h"
#include "result_set.h"
#include "run_report.h"
#include "thread_count.h"

namespace tess {
namespace {

// The pipeline's progress as tessbatch writes it: each stage's title on a
// line of its own, then "done" and an empty line ("done" alone after the
// factorisation); the iteration lines between, unless left out.
class ErrorStreamProgress : public PipelineProgress {
  public:
    ErrorStreamProgress(std::ostream& out, bool iterationLines)
        : out_(out), iterationLines_(iterationLines) {}
    void stageBegin(PipelineStage, const std::string& title) override { out_ << title << '\n'; }
    void stageEnd(PipelineStage stage) override {
        if (stage == PipelineStage::ListFiles) checkPathList();
        if (stage == PipelineStage::Factor)
            out_ << "done" << std::endl;
        else
            out_ << "done\n" << std::endl;
    }
    void stageFailed(PipelineStage) override {}
    void iteration(int32_t k, int32_t maxRank, float) override {
        if (iterationLines_) writeIterationLine(out_, k, maxRank);
    }

  private:
    // The path list has gone to standard output by now.
    static void checkPathList() {
        const int err = errno;
        if (std::cout.flush()) return;
        throw std::runtime_error("cannot write the path list to standard output" +
                                 (err != 0 ? ": " + std::generic_category().message(err) : ""));
    }

    std::ostream& out_;
    bool iterationLines_;
};

// Creates the output folder when it is missing (one level, as mkdir does).
void makeOutputFolder(const std::string& folder) {
    int err = 0;
    struct stat st {};
    if (::mkdir(folder.c_str(), 0777) != 0) {
        err = errno;
        if (err == EEXIST)
            err = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    if (err != 0)
        throw std::runtime_error("cannot create output folder '" + folder +
                                 "': " + std::generic_category().message(err));
}

// P then G, each finished on disk before either replaces its target.
template <class Fill>
void writeResults(const BatchSettings& s, std::ostream& err, const DescriptorFactor& f, Fill fill) {
    err << "writing P | size =" << f.P.size() << std::endl;
    AtomicFile pivot(pivotFilePath(s));
    fill(pivot, f.P);
    pivot.finish();
    err << "done" << std::endl;

    err << "writing G | size =" << f.G.size() << std::endl;
    AtomicFile factor(factorFilePath(s));
    fill(factor, f.G);
    factor.finish();
    publishAll({&pivot, &factor});
    err << "done" << std::endl;
}

// The warning line for NaN or infinite entries of G (nothing when none).
void warnNonFinite(std::ostream& err, const DescriptorFactor& f) {
    const NonFiniteValues bad = nonFiniteValues(f.G);
    if (bad.count == 0 || f.n <= 0) return;
    err << "warning: the factor G holds " << bad.count
        << " values that are NaN or infinite; the first is at row " << bad.first % f.n + 1
        << ", column " << bad.first / f.n + 1 << std::endl;
}

// extra: another sink wants every report.
PipelineSettings pipelineSettings(const BatchSettings& s, bool extra) {
    PipelineSettings p;
    p.descriptorDir = s.descriptorDir;
    p.fileCount = s.fileCount;
    p.maxRank = s.maxRank;
    p.memory = s.memory;
    p.gamma = s.gamma;
    p.autoGamma = s.autoGamma;
    p.tolerance = s.tolerance;
    // The iterations still reach the progress line and the other sink.
    p.quiet = s.quiet && !s.progress && !extra;
    p.pivot = s.pivot;
    return p;
}

ReportSettings reportSettings(const BatchSettings& s) {
    ReportSettings r;
    r.folder = s.descriptorDir;
    r.files = s.fileCount;
    r.rank = s.maxRank;
    r.budget = s.memory.gigabytes;
    r.autoGamma = s.autoGamma;
    r.tolerance = s.tolerance;
    r.threads = threadCount();
    r.output = s.outputDir;
    r.format = s.format == ResultFormat::Npy ? "npy" : "text";
    return r;
}

// "reached rank : R | residual trace = T | trace / n = Q".
void writeReachedRank(const DescriptorFactor& f, std::ostream& err) {
    char line[160];
    std::snprintf(line, sizeof line, "reached rank : %d | residual trace = %g | trace / n = %g",
                  f.rank, static_cast<double>(f.trace), static_cast<double>(f.trace) / f.n);
    err << line << std::endl;
}

void warnLargeGamma(const DescriptorFactor& f, std::ostream& err) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "warning: the residual trace left is %.1f %% of n (%g of %d): "
                  "gamma %g is probably too large for the data; --gamma auto chooses one "
                  "from the points",
                  100.0 * f.trace / f.n, static_cast<double>(f.trace), f.n,
                  static_cast<double>(f.gamma));
    err << line << std::endl;
}

}  // namespace

bool gammaLooksTooLarge(const DescriptorFactor& f) {
    return f.rank > 0 && static_cast<double>(f.trace) > 0.9 * f.n;
}

DescriptorFactor factorBatch(const BatchSettings& s, PipelineProgress* extra) {
    std::ostream& err = std::cerr;
    ErrorStreamProgress lines(err, !s.quiet && !s.progress);
    std::unique_ptr<ProgressMeter> meter;
    if (s.progress) meter = std::make_unique<ProgressMeter>(err, isatty(STDERR_FILENO) == 1);
    // The meter first: it closes its line before the stage's "done".
    ProgressFanout progress{meter.get(), &lines, extra};
    return factorDescriptorDir(pipelineSettings(s, extra != nullptr), progress);
}

void runBatch(const BatchSettings& s) {
    if (s.threads > 0) setThreadCount(s.threads);
    threadCount();  // a bad TESS_THREADS ends the run before it starts
    std::ostream& err = std::cerr;
    makeOutputFolder(s.outputDir);
    const ResultClaim claim({pivotFilePath(s), factorFilePath(s)});
    std::unique_ptr<RunRecorder> recorder;
    if (!s.report.empty()) recorder = std::make_unique<RunRecorder>();
    const DescriptorFactor f = factorBatch(s, recorder.get());

    if (recorder) recorder->begin("write_results");

    if (s.format == ResultFormat::Npy) {
        writeResults(s, err, f, [&](AtomicFile& file, const auto& values) {
            if constexpr (std::is_same_v<std::decay_t<decltype(values)>, std::vector<double>>)
                fillNpyFile(file, values, f.n, s.maxRank);
            else
                fillNpyFile(file, values);
        });
    } else {
        writeResults(s, err, f, [](AtomicFile& file, const auto& values) {
            ResultText text(file);
            text.appendValues(values.data(), values.size());
            text.flush();
        });
    }
    if (recorder) recorder->end();
    warnNonFinite(err, f);
    if (s.progress || recorder) writeReachedRank(f, err);
    if (recorder)
        writeReport(s.report,
                    reportJson(reportSettings(s), f, *recorder,
                               {pivotFilePath(s), factorFilePath(s)}, peakResidentBytes()));
    if (!s.autoGamma && gammaLooksTooLarge(f)) warnLargeGamma(f, err);
}

}  // namespace tess
