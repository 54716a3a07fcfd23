// The steps every tessbatch run shares, in one process or over ranks: the
// progress lines on standard error, the pipeline's settings, the output
// folder, the warning about values of G that are not finite.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "batch_settings.h"
#include "descriptor_pipeline.h"
#include "factor_check.h"
#include "pipeline_progress.h"

namespace tess {

// The pipeline's progress as tessbatch writes it: each stage's title on a
// line of its own, then "done" and an empty line ("done" alone after the
// factorisation); the iteration lines between. After the listing, throws
// std::runtime_error when the path list could not be written to standard
// output.
class ErrorStreamProgress : public PipelineProgress {
  public:
    explicit ErrorStreamProgress(std::ostream& out) : out_(out) {}
    void stageBegin(PipelineStage, const std::string& title) override { out_ << title << '\n'; }
    void stageEnd(PipelineStage stage) override;
    void stageFailed(PipelineStage) override {}
    void iteration(int32_t k, int32_t maxRank, float) override {
        writeIterationLine(out_, k, maxRank);
    }

  private:
    std::ostream& out_;
};

// The pipeline settings of tessbatch settings s.
PipelineSettings pipelineSettings(const BatchSettings& s);

// Creates the output folder when it is missing (one level, as mkdir does).
// Throws std::runtime_error "cannot create output folder 'DIR': REASON".
void makeOutputFolder(const std::string& folder);

// The warning line for the NaN or infinite entries of G (n rows, column-
// major; nothing when there are none).
void warnNonFinite(std::ostream& err, const NonFiniteValues& bad, int64_t n);

}  // namespace tess
