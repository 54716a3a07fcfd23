#include "batch_run.h"

#include <iostream>
#include <ostream>
#include <string>

#include "descriptor_pipeline.h"
#include "npy_file.h"
#include "result_files.h"
#include "thread_count.h"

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
    std::ostream& out_;
};

PipelineSettings pipelineSettings(const BatchSettings& s) {
    PipelineSettings p;
    p.descriptorDir = s.descriptorDir;
    p.fileCount = s.fileCount;
    p.maxRank = s.maxRank;
    p.memory = s.memory;
    p.gamma = s.gamma;
    p.tolerance = s.tolerance;
    p.quiet = s.quiet;
    return p;
}

}  // namespace

void runBatch(const BatchSettings& s) {
    if (s.threads > 0) setThreadCount(s.threads);
    threadCount();  // a bad TESS_THREADS ends the run before it starts
    std::ostream& err = std::cerr;
    ErrorStreamProgress progress(err);
    const DescriptorFactor f = factorDescriptorDir(pipelineSettings(s), progress);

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

}  // namespace tess
