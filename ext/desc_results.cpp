#include "desc_results.h"

#include <optional>
#include <stdexcept>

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
        const tess::ResultFile probe(paths.pivot);  // removed again, never renamed
    } catch (const std::runtime_error& e) {
        throw GatewayError("cannotWriteResult", e.what());
    }
}

void writeDescResults(const DescResultPaths& paths, const DescFactor& f) {
    try {
        tess::ResultFile pivot(paths.pivot);
        for (const int32_t p : f.P) pivot.appendValue(static_cast<int64_t>(p));
        tess::ResultFile factor(paths.factor);
        for (const double g : f.G) factor.appendValue(g);
        std::optional<tess::ResultFile> rank;
        if (!paths.rank.empty()) {
            rank.emplace(paths.rank);
            std::string text;
            tess::appendDecimal(text, f.rank);
            rank->append(text);
        }
        pivot.commit();
        factor.commit();
        if (rank) rank->commit();
    } catch (const std::runtime_error& e) {
        throw GatewayError("cannotWriteResult", e.what());
    }
}

}  // namespace tessext
