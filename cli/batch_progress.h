// What every tessbatch run shares, over one process or over ranks: the
// progress lines on standard error and the pipeline's settings.
#pragma once

#include <ostream>
#include <string>

#include "batch_settings.h"
#include "pipeline_progress.h"

namespace tess {
struct PipelineSettings;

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

// The pipeline settings of tessbatch settings s.
PipelineSettings pipelineSettings(const BatchSettings& s);

}  // namespace tess
