/*
 * Carries a factorisation's P, G and rank to the result files and to the host's output arrays. The
 * paths derived from the settings are shared by the folder probe, the claim on the names and the
 * writer, so all three work on the same targets. The probe and the claim belong before the
 * computation, and the claim has to be kept until the files are published. Runtime errors from the
 * file layer leave as GatewayErrors.
 */
#include "desc_results.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>

#include <sys/stat.h>

#include "atomic_file.h"
#include "printable_text.h"
#include "result_claim.h"
#include "result_files.h"
#include "result_set.h"

namespace tessext {
namespace {

// values in the result text format into file, then finished on disk.
template <class T>
void writeText(tess::AtomicFile& file, const std::vector<T>& values) {
    // The formatter writes into file, so its text is flushed before the file is finished.
    tess::ResultText text(file);
    text.appendValues(values.data(), values.size());
    text.flush();
    file.finish();
}

}  // namespace

DescResultPaths descResultPaths(const std::string& kernelDir, const DescSettings& s,
                                bool rankFile) {
    // With 20 files and the name bike the suffix is "_20_bike", and the pivot file is P_20_bike.
    const std::string suffix = "_" + std::to_string(s.fileCount) + "_" + s.name;
    DescResultPaths paths{kernelDir + "P" + suffix, kernelDir + "G" + suffix, ""};
    if (rankFile) paths.rank = kernelDir + "m" + suffix;
    return paths;
}

std::string kernelDirectory(const char* builtIn) {
    const char* set = std::getenv("TESS_KERNEL_DIR");
    // An empty variable counts as unset. builtIn must not be empty, since back() below needs a
    // character.
    std::string dir = set && set[0] != '\0' ? set : builtIn;
    if (dir.back() != '/') dir += '/';
    return dir;
}

void checkResultFolder(const DescResultPaths& paths) {
    try {
        const tess::AtomicFile probe(paths.pivot);  // removed again, never renamed
    } catch (const std::runtime_error& e) {
        std::string message = e.what();
        // Keeps the closing '/'; the folder is what precedes the file name in the pivot path.
        const std::string folder = paths.pivot.substr(0, paths.pivot.rfind('/') + 1);
        struct stat status;
        // The advice is added only if the folder is missing or is not a directory; for other
        // causes, such as a read-only folder, the system's reason stands alone.
        if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            const char* set = std::getenv("TESS_KERNEL_DIR");
            message += std::string("; the kernel directory '") + folder + "' (" +
                       (set && set[0] != '\0' ? "from TESS_KERNEL_DIR" : "built in") +
                       ") does not exist: create it, or set TESS_KERNEL_DIR to the folder for "
                       "the result files, e.g. setenv('TESS_KERNEL_DIR', tempdir)";
        }
        throw GatewayError("cannotWriteResult", message);
    }
}

std::unique_ptr<tess::ResultClaim> claimResults(const DescResultPaths& paths, const char* name) {
    std::vector<std::string> targets = {paths.pivot, paths.factor};
    // The rank file is claimed only when it will be written, matching the set that
    // writeDescResults publishes.
    if (!paths.rank.empty()) targets.push_back(paths.rank);
    try {
        auto claim = std::make_unique<tess::ResultClaim>(targets);
        for (const std::string& note : claim->notes())
            std::cerr << name << ": " << tess::printable(note) << std::endl;
        return claim;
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
        // Declared outside the if block because files keeps a pointer to it that publishAll still
        // uses.
        std::optional<tess::AtomicFile> rank;  // the rank alone, no space after it
        if (!paths.rank.empty()) {
            rank.emplace(paths.rank);
            std::string text;
            tess::appendDecimal(text, f.rank);
            rank->write(text);
            rank->finish();
            files.push_back(&*rank);
        }
        // Comes after every file is finished, so an error while writing one of them is thrown
        // before any target is replaced.
        tess::publishAll(files);
    } catch (const std::runtime_error& e) {
        throw GatewayError("cannotWriteResult", e.what());
    }
}

void storeDescResults(const Call& call, const DescFactor& f) {
    // Needed because storeResults stores at least one array, even for nlhs 0.
    if (call.nlhs < 1) return;
    const int64_t n = f.n;
    // Holds three arrays, and storeResults is given nlhs as the count, so nlhs must not exceed 3.
    // The arrays stay owned here until all exist; if a later one fails, none has been stored.
    OwnedArray results[3];
    results[0] = newMatrix(1, n, "pivot list P");
    std::copy(f.P.begin(), f.P.end(), data(results[0]));  // int32 to double, exactly
    if (call.nlhs >= 2) {
        // The column count comes from the size of G: 2000 values for n = 20 give 100 columns. The
        // max keeps n = 0 from dividing by zero.
        results[1] =
            newMatrix(n, static_cast<int64_t>(f.G.size()) / std::max<int64_t>(n, 1), "factor G");
        std::copy(f.G.begin(), f.G.end(), data(results[1]));
    }
    if (call.nlhs >= 3) results[2] = newScalar(f.rank, "rank");
    storeResults(call, results, call.nlhs);
}

}  // namespace tessext
