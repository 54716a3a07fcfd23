#include "batch_run.h"

#include <iostream>
#include <ostream>
#include <string>

#include "batch_progress.h"
#include "descriptor_pipeline.h"
#include "npy_file.h"
#include "result_files.h"

namespace tess {

DescriptorFactor factorBatch(const BatchSettings& s) {
    ErrorStreamProgress progress(std::cerr);
    return factorDescriptorDir(pipelineSettings(s), progress);
}

void runBatch(const BatchSettings& s) {
    std::ostream& err = std::cerr;
    const DescriptorFactor f = factorBatch(s);

    err << "writing P | size =" << f.P.size() << std::endl;
    if (s.format == ResultFormat::Npy)
        writeNpyFile(pivotFilePath(s), f.P);
    else
        writeResultFile(pivotFilePath(s), f.P);
    err << "done" << std::endl;

    err << "writing G | size =" << f.G.size() << std::endl;
    if (s.format == ResultFormat::Npy)
        writeNpyFile(factorFilePath(s), f.G, f.n, s.maxRank);
    else
        writeResultFile(factorFilePath(s), f.G);
    err << "done" << std::endl;
}

}  // namespace tess
