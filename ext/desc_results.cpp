#include "desc_results.h"

#include <optional>
#include <stdexcept>

#include "atomic_file.h"
#include "result_claim.h"
#include "result_files.h"
#include "result_set.h"

namespace tessext {
namespace {

// values in the result text format into file, then finished on disk.
template <class T>
void writeText(tess::AtomicFile& file, const std::vector<T>& values) {
    tess::ResultText text(file);
    text.appendValues(values.data(), values.size());
    text.flush();
    file.finish();
}

}  // namespace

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

std::unique_ptr<tess::ResultClaim> claimResults(const DescResultPaths& paths) {
    std::vector<std::string> targets = {paths.pivot, paths.factor};
    if (!paths.rank.empty()) targets.push_back(paths.rank);
    try {
        return std::make_unique<tess::ResultClaim>(targets);
    } catch (const tess::ResultsBusyError& e) {
        throw GatewayError("resultsBusy", e.what());
    } catch (const std::runtime_error& e) {
        throw GatewayError("cannotWriteResult", e.what());
    }
}

void writeDescResults(const DescResultPaths& paths, const DescFactor& f) {
    try {
        tess::AtomicFile pivot(paths.pivot);
        writeText(pivot, f.P);
        tess::AtomicFile factor(paths.factor);
        writeText(factor, f.G);
        std::vector<tess::AtomicFile*> files = {&pivot, &factor};
        std::optional<tess::AtomicFile> rank;  // the rank alone, no space after it
        if (!paths.rank.empty()) {
            rank.emplace(paths.rank);
            std::string text;
            tess::appendDecimal(text, f.rank);
            rank->write(text);
            rank->finish();
            files.push_back(&*rank);
        }
        tess::publishAll(files);
    } catch (const std::runtime_error& e) {
        throw GatewayError("cannotWriteResult", e.what());
    }
}

}  // namespace tessext
