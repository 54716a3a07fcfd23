#include "batch_run.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "descriptor_pipeline.h"
#include "npy_file.h"
#include "peak_memory.h"
#include "progress_fanout.h"
#include "progress_meter.h"
#include "result_files.h"
#include "run_report.h"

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
    std::ostream& out_;
    bool iterationLines_;
};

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
    r.output = s.outputDir;
    r.format = s.format == ResultFormat::Npy ? "npy" : "text";
    return r;
}

void writeResults(const BatchSettings& s, const DescriptorFactor& f, std::ostream& err) {
    err << "writing P | size =" << f.P.size() << std::endl;
    if (s.format == ResultFormat::Npy)
        writeNpyFile(pivotFilePath(s), f.P);
    else
        writeResultFile(pivotFilePath(s), f.P);
    err << "done" << std::endl;

    err << "writing G | size =" << f.G.size() << std::endl;
    if (s.format == ResultFormat::Npy)
        writeNpyFile(factorFilePath(s), f.G, f.n, s.maxRank);
    else
        writeResultFile(factorFilePath(s), f.G);
    err << "done" << std::endl;
}

// "reached rank : R | residual trace = T | trace / n = Q".
void writeReachedRank(const DescriptorFactor& f, std::ostream& err) {
    char line[160];
    std::snprintf(line, sizeof line, "reached rank : %d | residual trace = %g | trace / n = %g",
                  f.rank, static_cast<double>(f.trace), static_cast<double>(f.trace) / f.n);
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
    std::ostream& err = std::cerr;
    std::unique_ptr<RunRecorder> recorder;
    if (!s.report.empty()) recorder = std::make_unique<RunRecorder>();
    const DescriptorFactor f = factorBatch(s, recorder.get());

    if (recorder) recorder->begin("write_results");
    writeResults(s, f, err);
    if (recorder) recorder->end();
    if (s.progress || recorder) writeReachedRank(f, err);
    if (recorder)
        writeReport(s.report,
                    reportJson(reportSettings(s), f, *recorder,
                               {pivotFilePath(s), factorFilePath(s)}, peakResidentBytes()));
    if (!s.autoGamma && gammaLooksTooLarge(f)) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "tessbatch: warning: the residual trace left is %.1f %% of n (%g of %d): "
                      "gamma %g is probably too large for the data; --gamma auto chooses one "
                      "from the points",
                      100.0 * f.trace / f.n, static_cast<double>(f.trace), f.n,
                      static_cast<double>(f.gamma));
        err << line << std::endl;
    }
}

}  // namespace tess
