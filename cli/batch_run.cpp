#include "batch_run.h"

#include <cstdint>
#include <iostream>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "descriptor_files.h"
#include "file_naming.h"
#include "point_access.h"
#include "result_files.h"
#include "tessfact_light.h"

namespace tess {
namespace {

std::vector<double> zeroFactor(int64_t count) {
    try {
        return std::vector<double>(static_cast<size_t>(count), 0.0);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("not enough memory for the factor G (" + std::to_string(count) +
                                 " doubles)");
    } catch (const std::length_error&) {
        throw std::runtime_error("the factor G (" + std::to_string(count) +
                                 " doubles) is too large");
    }
}

}  // namespace

void runBatch(const BatchSettings& s) {
    std::ostream& err = std::cerr;

    err << "extracting file names...\n";
    const std::vector<std::string> paths = dirList(s.descriptorDir, s.fileCount);
    err << "done\n" << std::endl;

    err << "opening files...\n";
    StreamList streams = openFiles(paths);
    err << "done\n" << std::endl;

    err << "count lines in files...\n";
    int32_t M = 0;
    const std::vector<int32_t> lineCounts = countLines(streams, M);
    err << "done\n" << std::endl;

    const int64_t total = std::accumulate(lineCounts.begin(), lineCounts.end(), int64_t{0});
    if (total == 0)
        throw std::runtime_error("no points in the descriptor files of '" + s.descriptorDir +
                                 "' (no descriptor file found, or all are empty)");
    if (total > INT32_MAX)
        throw std::runtime_error("too many points in '" + s.descriptorDir + "': " +
                                 std::to_string(total));
    const int32_t n = static_cast<int32_t>(total);
    std::vector<double> G = zeroFactor(static_cast<int64_t>(n) * s.maxRank);

    err << "using all available memory ( " << s.memoryBudget << " gB )...\n";
    std::vector<double> cache;
    try {
        cache = retrieve_data(streams, lineCounts, n, M, s.maxRank, s.memoryBudget);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("not enough memory for the point cache");
    }
    err << "done\n" << std::endl;

    err << "computing ICD...\n";
    int32_t rank = s.maxRank;
    const std::vector<int32_t> P =
        tessfact_light(streams, lineCounts, G, n, M, s.gamma, rank, s.tolerance, cache, &err);
    err << "done" << std::endl;

    err << "writing P | size =" << P.size() << std::endl;
    writeResultFile(s.pivotFile, P);
    err << "done" << std::endl;

    err << "writing G | size =" << G.size() << std::endl;
    writeResultFile(s.factorFile, G);
    err << "done" << std::endl;
}

}  // namespace tess
