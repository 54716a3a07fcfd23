// One progress sink that hands every report on to several others, in order.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "pipeline_progress.h"

namespace tess {

class ProgressFanout : public PipelineProgress {
  public:
    // The sinks, nullptr for none; they must outlive the fan-out. Allocates
    // the list.
    ProgressFanout(std::initializer_list<PipelineProgress*> sinks) {
        for (PipelineProgress* sink : sinks)
            if (sink) sinks_.push_back(sink);
    }
    void stageBegin(PipelineStage stage, const std::string& title) override {
        for (PipelineProgress* sink : sinks_) sink->stageBegin(stage, title);
    }
    void stageEnd(PipelineStage stage) override {
        for (PipelineProgress* sink : sinks_) sink->stageEnd(stage);
    }
    void stageFailed(PipelineStage stage) override {
        for (PipelineProgress* sink : sinks_) sink->stageFailed(stage);
    }
    void line(LineStream stream, const std::string& text) override {
        for (PipelineProgress* sink : sinks_) sink->line(stream, text);
    }
    void iteration(int32_t k, int32_t maxRank, float trace) override {
        for (PipelineProgress* sink : sinks_) sink->iteration(k, maxRank, trace);
    }
    void finished(int32_t rank, float trace) override {
        for (PipelineProgress* sink : sinks_) sink->finished(rank, trace);
    }

  private:
    std::vector<PipelineProgress*> sinks_;
};

}  // namespace tess
