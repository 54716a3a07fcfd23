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

#include "available_memory.h"
#include "batch_steps.h"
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
    threadCount();      // a bad TESS_THREADS ends the run before it starts
    availableMemory();  // and so does a bad TESS_AVAILABLE_MEMORY
    std::ostream& err = std::cerr;
    makeOutputFolder(s.outputDir);
    const ResultClaim claim({pivotFilePath(s), factorFilePath(s)});
    tellClaimNote(claim, err);
    probeReportPath(s.report);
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
    warnNonFinite(err, nonFiniteValues(f.G), f.n);
    if (s.progress || recorder) writeReachedRank(f, err);
    if (recorder)
        writeReport(s.report,
                    reportJson(reportSettings(s), f, *recorder,
                               {pivotFilePath(s), factorFilePath(s)}, peakResidentBytes()));
    if (!s.autoGamma && gammaLooksTooLarge(f)) warnLargeGamma(f, err);
}

}  // namespace tess
