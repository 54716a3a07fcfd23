// The pipeline's reports laid out as tessbatch prints them, one line at a
// time: each stage's title, then "done" and an empty line ("done" alone
// after the factorisation); the stages' own lines as they come; the
// iteration lines unless left out. A front end says where each line goes.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline_progress.h"

namespace tess {

class StageLines : public PipelineProgress {
  public:
    explicit StageLines(bool iterationLines) : iterationLines_(iterationLines) {}

    // One line of stream, without its line end.
    virtual void emit(LineStream stream, const std::string& text) = 0;

    void stageBegin(PipelineStage, const std::string& title) override {
        emit(LineStream::Err, title);
    }
    void stageEnd(PipelineStage stage) override {
        emit(LineStream::Err, "done");
        if (stage != PipelineStage::Factor) emit(LineStream::Err, "");
    }
    void stageFailed(PipelineStage) override {}
    void line(LineStream stream, const std::string& text) override { emit(stream, text); }
    void iteration(int32_t k, int32_t maxRank, float) override {
        if (iterationLines_) emit(LineStream::Err, iterationLineText(k, maxRank));
    }

  private:
    bool iterationLines_;
};

}  // namespace tess
