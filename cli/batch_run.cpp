#include "batch_run.h"

#include <sys/stat.h>

#include <cerrno>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>

#include "descriptor_pipeline.h"
#include "factor_check.h"
#include "npy_file.h"
#include "result_claim.h"
#include "result_files.h"
#include "result_set.h"

namespace tess {
namespace {

// The pipeline's progress as tessbatch writes it: each stage's title on a
// line of its own, then "done" and an empty line ("done" alone after the
// factorisation); the iteration lines between.
class ErrorStreamProgress : public PipelineProgress {
  public:
    explicit ErrorStreamProgress(std::ostream& out) : out_(out) {}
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
        writeIterationLine(out_, k, maxRank);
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

PipelineSettings pipelineSettings(const BatchSettings& s) {
    PipelineSettings p;
    p.descriptorDir = s.descriptorDir;
    p.fileCount = s.fileCount;
    p.maxRank = s.maxRank;
    p.memory = s.memory;
    p.gamma = s.gamma;
    p.tolerance = s.tolerance;
    p.quiet = s.quiet;
    p.pivot = s.pivot;
    return p;
}

}  // namespace

DescriptorFactor factorBatch(const BatchSettings& s) {
    ErrorStreamProgress progress(std::cerr);
    return factorDescriptorDir(pipelineSettings(s), progress);
}

void runBatch(const BatchSettings& s) {
    std::ostream& err = std::cerr;
    makeOutputFolder(s.outputDir);
    const ResultClaim claim({pivotFilePath(s), factorFilePath(s)});
    const DescriptorFactor f = factorBatch(s);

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
    warnNonFinite(err, f);
}

}  // namespace tess
