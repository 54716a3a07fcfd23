#include "desc_pipeline.h"

#include <iostream>

#include "desc_errors.h"

namespace tessext {
namespace {

// The pipeline's progress on the host console: each stage's title, closed
// by "done\n" or, when it fails, by "\n". The iteration lines go to
// standard error.
class ConsoleProgress : public tess::PipelineProgress {
  public:
    void stageBegin(tess::PipelineStage, const std::string& title) override {
        mexPrintf("%s", title.c_str());
    }
    void stageEnd(tess::PipelineStage) override { mexPrintf("done\n"); }
    void stageFailed(tess::PipelineStage) override { mexPrintf("\n"); }
    // The stages' lines go to the host process's own streams.
    void line(tess::LineStream stream, const std::string& text) override {
        std::ostream& to = stream == tess::LineStream::Out ? std::cout : std::cerr;
        to << text << '\n' << std::flush;
    }
    void iteration(int32_t k, int32_t maxRank, float) override {
        tess::writeIterationLine(std::cerr, k, maxRank);
    }
};

tess::PipelineSettings pipelineSettings(const DescSettings& s) {
    tess::PipelineSettings p;
    p.descriptorDir = s.descriptorDir;
    p.fileCount = s.fileCount;
    p.maxRank = s.maxRank;
    p.memory = tess::wholeGigabytes(s.budget);
    p.gamma = static_cast<float>(s.gamma);
    p.autoGamma = s.autoGamma;
    p.quiet = s.quiet;
    p.pivot.lookahead = s.lookahead;
    p.scratch.enabled = s.scratch;
    p.scratch.folder = s.scratchFolder;
    p.tolerance = 0.0f;
    return p;
}

}  // namespace

DescFactor factorDescriptors(const DescSettings& s) {
    ConsoleProgress console;
    try {
        return tess::factorDescriptorDir(pipelineSettings(s), console);
    } catch (...) {
        rethrowAsGatewayError();
    }
}

}  // namespace tessext
