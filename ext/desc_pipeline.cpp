#include "desc_pipeline.h"

#include <cstdio>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>

#include "descriptor_files.h"
#include "file_naming.h"
#include "point_access.h"
#include "tessfact_light.h"

namespace tessext {
namespace {

[[noreturn]] void outOfMemory(const std::string& what) {
    throw GatewayError("outOfMemory", "out of memory: cannot allocate the " + what);
}

// One console step: writes title, runs work and closes the line with
// "done\n" (or "\n" when work throws). Failures of the stage become gateway
// errors: no memory as outOfMemory naming `what`, anything else as
// `mnemonic` with the stage's own message.
template <class Work>
auto consoleStep(const char* title, const char* mnemonic, const char* what, Work&& work) {
    mexPrintf("%s", title);
    try {
        auto result = work();
        mexPrintf("done\n");
        return result;
    } catch (const GatewayError&) {
        mexPrintf("\n");
        throw;
    } catch (const std::bad_alloc&) {
        mexPrintf("\n");
        outOfMemory(what);
    } catch (const std::length_error&) {
        mexPrintf("\n");
        outOfMemory(what);
    } catch (const std::exception& e) {
        mexPrintf("\n");
        throw GatewayError(mnemonic, e.what());
    }
}

// n x maxRank zeros, the size formed in 64 bits.
std::vector<double> zeroFactor(int32_t n, int32_t maxRank) {
    const int64_t count = int64_t{n} * maxRank;
    try {
        return std::vector<double>(static_cast<size_t>(count), 0.0);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    char what[128];
    std::snprintf(what, sizeof what, "factor G (%d x %d doubles, %.3g bytes)", n, maxRank,
                  static_cast<double>(count) * sizeof(double));
    outOfMemory(what);
}

}  // namespace

DescFactor factorDescriptors(const DescSettings& s) {
    const std::vector<std::string> paths =
        consoleStep("extracting file names...", "cannotListDirectory", "path list",
                    [&] { return tess::dirList(s.descriptorDir, s.fileCount); });
    tess::StreamList streams = consoleStep("opening files...", "cannotOpenFiles", "stream list",
                                           [&] { return tess::openFiles(paths); });
    int32_t M = 0;
    const std::vector<int32_t> lineCounts =
        consoleStep("count lines in files...", "badDescriptorFile", "line counts",
                    [&] { return tess::countLines(streams, M); });

    const int64_t total = std::accumulate(lineCounts.begin(), lineCounts.end(), int64_t{0});
    if (total == 0)
        throw GatewayError("noPoints", "no points in the first " + std::to_string(s.fileCount) +
                                           " descriptor files of '" + s.descriptorDir +
                                           "' (none found, or all empty)");
    if (total > INT32_MAX)
        throw GatewayError("tooManyPoints", "too many points in '" + s.descriptorDir +
                                                "': " + std::to_string(total) + ", at most " +
                                                std::to_string(INT32_MAX) + " are supported");
    const int32_t n = static_cast<int32_t>(total);

    DescFactor f;
    f.G = zeroFactor(n, s.maxRank);

    char memoryLine[64];
    std::snprintf(memoryLine, sizeof memoryLine, "using all available memory ( %i gB )...",
                  s.budget);
    const std::vector<double> cache = consoleStep(
        memoryLine, "badDescriptorFile", "point cache",
        [&] { return tess::retrieve_data(streams, lineCounts, n, M, s.maxRank, s.budget); });

    f.rank = s.maxRank;
    f.P = consoleStep("computing ICD...", "badDescriptorFile", "working arrays of the ICD", [&] {
        return tess::tessfact_light(streams, lineCounts, f.G, n, M, static_cast<float>(s.gamma),
                                    f.rank, 0.0f, cache);
    });
    return f;
}

}  // namespace tessext
