// The steps of a tessbatch run: the progress lines on standard error, the
// pipeline's settings, the output folder, the closing lines and warnings.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "batch_settings.h"
#include "descriptor_pipeline.h"
#include "factor_check.h"
#include "pipeline_progress.h"
#include "result_claim.h"
#include "stage_lines.h"

namespace tess {

// The pipeline's progress as tessbatch writes it: each stage's title on a
// line of its own, then "done" and an empty line ("done" alone after the
// factorisation); the stages' lines between, those of standard output to
// paths, the others to out, each with a line end and a flush; the iteration
// lines too, unless left out. After the listing, throws std::runtime_error
// when the path list could not be written to paths.
class ErrorStreamProgress : public StageLines {
  public:
    ErrorStreamProgress(std::ostream& paths, std::ostream& out, bool iterationLines)
        : StageLines(iterationLines), paths_(paths), out_(out) {}
    void emit(LineStream stream, const std::string& text) override {
        std::ostream& to = stream == LineStream::Out ? paths_ : out_;
        to << text << '\n' << std::flush;
    }
    void stageEnd(PipelineStage stage) override;

  private:
    std::ostream& paths_;
    std::ostream& out_;
};

// The pipeline settings of tessbatch settings s; extra: another sink wants
// every report.
PipelineSettings pipelineSettings(const BatchSettings& s, bool extra);

// Creates the output folder when it is missing (one level, as mkdir does).
// Throws std::runtime_error "cannot create output folder 'DIR': REASON";
// for a symbolic link to nothing, REASON says "a dangling symbolic link to
// 'TARGET' is there".
void makeOutputFolder(const std::string& folder);

// Writes "tessbatch: NOTE" for each interrupted publication that claiming
// the result names completed (nothing when there was none).
void tellClaimNote(const ResultClaim& claim, std::ostream& err);

// Finds a --report path that cannot be written before anything is read:
// creates its temporary file beside it and removes it again. Nothing when
// path is empty. Throws std::runtime_error "cannot write result file
// 'PATH': REASON".
void probeReportPath(const std::string& path);

// The warning line for the NaN or infinite entries of G (n rows, column-
// major; nothing when there are none).
void warnNonFinite(std::ostream& err, const NonFiniteValues& bad, int64_t n);

// "reached rank : R | residual trace = T | trace / n = Q" of f, then, with
// passesOfRule (a pivot rule's name), " | pivot = RULE | passes = N" (the
// passes over the points).
void writeReachedRank(const DescriptorFactor& f, std::ostream& err,
                      const char* passesOfRule = nullptr);

// The warning that the trace left suggests a gamma too large for the data.
void warnLargeGamma(const DescriptorFactor& f, std::ostream& err);

}  // namespace tess
