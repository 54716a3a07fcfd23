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
#include "npy_file.h"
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

// The cache for the budget of s: a whole number of gigabytes goes through
// retrieve_data as it stands, any other budget through the same count
// computed from its bytes.
std::vector<double> fillPointCache(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                   int32_t n, int32_t M, const BatchSettings& s) {
    if (s.memory.wholeGigabytes >= 0)
        return retrieve_data(streams, lineCounts, n, M, s.maxRank, s.memory.wholeGigabytes);
    return fillCache(streams, lineCounts, M, cachedCount(s.memory.bytes, n, M, s.maxRank));
}

}  // namespace

BatchFactor factorBatch(const BatchSettings& s) {
    std::ostream& err = std::cerr;
    BatchFactor f;

    err << "extracting file names...\n";
    f.paths = dirList(s.descriptorDir, s.fileCount);
    err << "done\n" << std::endl;

    err << "opening files...\n";
    StreamList streams = openFiles(f.paths);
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
        throw std::runtime_error("too many points in '" + s.descriptorDir +
                                 "': " + std::to_string(total));
    const int32_t n = static_cast<int32_t>(total);
    f.n = n;
    f.G = zeroFactor(static_cast<int64_t>(n) * s.maxRank);

    err << "using all available memory ( " << s.memory.gigabytes << " gB )...\n";
    std::vector<double> cache;
    try {
        cache = fillPointCache(streams, lineCounts, n, M, s);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("not enough memory for the point cache");
    }
    err << "done\n" << std::endl;

    err << "computing ICD...\n";
    f.rank = s.maxRank;
    f.P = tessfact_light(streams, lineCounts, f.G, n, M, s.gamma, f.rank, s.tolerance, cache,
                         s.quiet ? nullptr : &err);
    err << "done" << std::endl;
    return f;
}

void runBatch(const BatchSettings& s) {
    std::ostream& err = std::cerr;
    const BatchFactor f = factorBatch(s);
    const std::vector<int32_t>& P = f.P;
    const std::vector<double>& G = f.G;

    err << "writing P | size =" << P.size() << std::endl;
    if (s.format == ResultFormat::Npy)
        writeNpyFile(pivotFilePath(s), P);
    else
        writeResultFile(pivotFilePath(s), P);
    err << "done" << std::endl;

    err << "writing G | size =" << G.size() << std::endl;
    if (s.format == ResultFormat::Npy)
        writeNpyFile(factorFilePath(s), G, f.n, s.maxRank);
    else
        writeResultFile(factorFilePath(s), G);
    err << "done" << std::endl;
}

}  // namespace tess
