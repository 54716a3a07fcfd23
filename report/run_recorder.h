// A progress sink that records one pipeline run for its report: how long
// each stage took and the residual trace after each column.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pipeline_progress.h"

namespace tess {

// A stage's report name: "list_files", "open_files", "count_lines",
// "fill_cache", "choose_gamma", "factor".
const char* stageName(PipelineStage stage);

class RunRecorder : public PipelineProgress {
  public:
    // Timing of a step of the front end's own ("write_results"), reported
    // beside the stages: begin(name) then end(). Allocates the entry.
    void begin(const std::string& name);
    void end();

    void stageBegin(PipelineStage stage, const std::string& title) override;
    void stageEnd(PipelineStage stage) override;
    void stageFailed(PipelineStage stage) override;
    void iteration(int32_t k, int32_t maxRank, float trace) override;
    void finished(int32_t rank, float trace) override;

    // Replaces the seconds of the steps, in order (over ranks, by the slowest
    // rank's).
    void setSeconds(const std::vector<double>& seconds) {
        for (size_t i = 0; i < steps_.size() && i < seconds.size(); ++i)
            steps_[i].second = seconds[i];
    }
    // Each step that ended, in order, with its elapsed seconds.
    const std::vector<std::pair<std::string, double>>& steps() const { return steps_; }
    // The residual trace after r columns at index r, from r = 0 (n) to the
    // reached rank.
    const std::vector<float>& traces() const { return traces_; }
    // The reached rank, -1 until the factorisation has finished.
    int32_t rank() const { return rank_; }

  private:
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<std::string, double>> steps_;
    std::string current_;
    Clock::time_point started_;
    std::vector<float> traces_;
    int32_t rank_ = -1;
};

}  // namespace tess
