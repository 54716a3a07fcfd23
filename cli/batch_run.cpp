#include "batch_run.h"

#include <iostream>
#include <ostream>
#include <string>
#include <type_traits>

#include "batch_steps.h"
#include "descriptor_pipeline.h"
#include "factor_check.h"
#include "npy_file.h"
#include "result_claim.h"
#include "result_files.h"
#include "result_set.h"

namespace tess {
namespace {

// P then G, each finished on disk before either replaces its target.
template <class Fill>
void writeResults(const BatchSettings& s, std::ostream& err, const DescriptorFactor& f, Fill fill) {
    err << "writing P | size =" << f.P.size() << std::endl;
    AtomicFile pivot(pivotFilePath(s));
    fill(pivot, f.P);
    pivot.finish();
    err << "done" << std::endl;

    err << "writing G | size =" << f.G.size() << std::endl;
    AtomicFile factor(factorFilePath(s));
    fill(factor, f.G);
    factor.finish();
    publishAll({&pivot, &factor});
    err << "done" << std::endl;
}

}  // namespace

DescriptorFactor factorBatch(const BatchSettings& s) {
    ErrorStreamProgress progress(std::cerr);
    return factorDescriptorDir(pipelineSettings(s), progress);
}

void runBatch(const BatchSettings& s) {
    std::ostream& err = std::cerr;
    makeOutputFolder(s.outputDir);
    const ResultClaim claim({pivotFilePath(s), factorFilePath(s)});
    const DescriptorFactor f = factorBatch(s);

    if (s.format == ResultFormat::Npy) {
        writeResults(s, err, f, [&](AtomicFile& file, const auto& values) {
            if constexpr (std::is_same_v<std::decay_t<decltype(values)>, std::vector<double>>)
                fillNpyFile(file, values, f.n, s.maxRank);
            else
                fillNpyFile(file, values);
        });
    } else {
        writeResults(s, err, f, [](AtomicFile& file, const auto& values) {
            ResultText text(file);
            text.appendValues(values.data(), values.size());
            text.flush();
        });
    }
    warnNonFinite(err, nonFiniteValues(f.G), f.n);
}

}  // namespace tess
