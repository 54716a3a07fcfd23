/*
 * Turns a batch's settings into the descriptor pipeline's by plain copying.
 */
#include "batch_progress.h"

#include "descriptor_pipeline.h"

namespace tess {

PipelineSettings pipelineSettings(const BatchSettings& s) {
    // Fields not assigned below stay default-initialised, so a new shared setting needs its own
    // line.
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

}  // namespace tess
