// Where the out-of-core pipeline reports its progress: the stages as they
// begin and end, every line of the stages (line_sink.h) and every iteration
// of the factorisation. Each front end lays the reports out as it prints
// them (standard error for tessbatch, the host console for the extensions,
// a callback for Python, nothing on the ranks that do not speak).
#pragma once

#include <cstdint>
#include <string>

#include "line_sink.h"
#include "tessfact_light.h"

namespace tess {

// The stages, in the order they run.
// ChooseGamma runs only when gamma is chosen from the points.
enum class PipelineStage { ListFiles, OpenFiles, CountLines, FillCache, ChooseGamma, Factor };

class PipelineProgress : public FactorProgress, public LineSink {
  public:
    // A line of a stage (the path list, the files, the counts, warnings);
    // dropped unless a sink prints it.
    void line(LineStream, const std::string&) override {}
    // A stage begins; title is its progress text ("opening files...").
    virtual void stageBegin(PipelineStage stage, const std::string& title) = 0;
    // The stage that began last completed.
    virtual void stageEnd(PipelineStage stage) = 0;
    // The stage that began last is ending with an exception, which follows.
    virtual void stageFailed(PipelineStage stage) = 0;
};

}  // namespace tess
