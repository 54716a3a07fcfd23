// tessbatch --progress: the factorisation's progress as one line that
// updates in place on a terminal, or as a line every few seconds elsewhere
// (a log file), in place of the per-iteration lines.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "pipeline_progress.h"

namespace tess {

class ProgressMeter : public PipelineProgress {
  public:
    // Seconds since any fixed moment.
    using Clock = std::function<double()>;

    // out is the error stream; terminal says whether it is a terminal. A
    // terminal line is redrawn (carriage return) at most every 0.2 s and at
    // the end, and closed by a line end when the factorisation ends; other
    // streams get one line every 5 s. now is the clock (steady by default).
    ProgressMeter(std::ostream& out, bool terminal, Clock now = steadySeconds);

    void stageBegin(PipelineStage stage, const std::string& title) override;
    void stageEnd(PipelineStage stage) override;
    void stageFailed(PipelineStage stage) override;
    void iteration(int32_t k, int32_t maxRank, float trace) override;
    void finished(int32_t rank, float trace) override;

    // The line for k of maxRank columns done with the residual trace left,
    // `seconds` after the factorisation began: "columns K / MAX | residual
    // trace T | R it/s | H:MM:SS left" (the speed and time left as "-"
    // before the first column; "done" in place of the time when finished).
    static std::string line(int32_t k, int32_t maxRank, float trace, double seconds, bool done);

    static double steadySeconds();

  private:
    void show(const std::string& text);
    void closeLine();

    std::ostream& out_;
    bool terminal_;
    Clock now_;
    double start_ = 0.0;
    double lastShown_ = 0.0;
    int32_t maxRank_ = 0;
    size_t shownWidth_ = 0;  // of the terminal line, 0 when none is open
};

}  // namespace tess
