#include "desc_results.h"

#include <optional>
#include <stdexcept>

#include "atomic_file.h"
#include "result_files.h"

namespace tessext {

DescResultPaths descResultPaths(const std::string& kernelDir, const DescSettings& s,
                                bool rankFile) {
    const std::string suffix = "_" + std::to_string(s.fileCount) + "_" + s.name;
    DescResultPaths paths{kernelDir + "P" + suffix, kernelDir + "G" + suffix, ""};
    if (rankFile) paths.rank = kernelDir + "m" + suffix;
    return paths;
}

void checkResultFolder(const DescResultPaths& paths) {
    try {
        const tess::AtomicFile probe(paths.pivot);  // removed again, never renamed
    } catch (const std::runtime_error& e) {
        throw GatewayError("cannotWriteResult", e.what());
    }
}

void writeDescResults(const DescResultPaths& paths, const DescFactor& f) {
    try {
        tess::ResultFile pivot(paths.pivot);
        pivot.appendValues(f.P.data(), f.P.size());
        tess::ResultFile factor(paths.factor);
        factor.appendValues(f.G.data(), f.G.size());
        std::optional<tess::AtomicFile> rank;  // the rank alone, no space after it
        if (!paths.rank.empty()) {
            rank.emplace(paths.rank);
            std::string text;
            tess::appendDecimal(text, f.rank);
            rank->write(text);
        }
        pivot.commit();
        factor.commit();
        if (rank) rank->commit();
    } catch (const std::runtime_error& e) {
        throw GatewayError("cannotWriteResult", e.what());
    }
}

}  // namespace tessext
