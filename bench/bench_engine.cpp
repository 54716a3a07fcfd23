// Time per iteration of tessfact_light on generated SIFT-like descriptor
// files (20 files, 128 values a point), with every point cached (K = n) and
// with none (K = 0, every point read from its file in every iteration), and
// the rate of the batched kernel column against the plain one.
//
// Usage: bench_engine [points [rank]]   (default 100000 points, rank 50;
// the 3000-point demo sample is always timed as well)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "chi2_single.h"
#include "descriptor_files.h"
#include "point_access.h"
#include "sample_descriptors.h"
#include "tessfact_light.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A scratch folder, removed with its files at the end.
struct Scratch {
    std::filesystem::path path;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tess_bench_XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

void timeFactor(const std::string& dir, int32_t points, int32_t rank, bool cacheAll) {
    std::vector<std::string> paths;
    char name[32];
    for (int f = 1; f <= 20; ++f) {
        std::snprintf(name, sizeof name, "img%03d_sift_data", f);
        paths.push_back(dir + "/" + name);
    }
    std::ostringstream quiet;
    std::streambuf* old = std::cerr.rdbuf(quiet.rdbuf());
    tess::StreamList streams = tess::openFiles(paths);
    int32_t M = 0;
    const std::vector<int32_t> counts = tess::countLines(streams, M);
    const int32_t n = std::accumulate(counts.begin(), counts.end(), 0);
    const auto fillStart = Clock::now();
    const std::vector<double> cache = tess::fillCache(streams, counts, M, cacheAll ? n : 0);
    const double fillSeconds = secondsSince(fillStart);
    std::cerr.rdbuf(old);

    std::vector<double> G(static_cast<size_t>(n) * rank, 0.0);
    int32_t reached = rank;
    const auto start = Clock::now();
    tess::tessfact_light(streams, counts, G, n, M, 0.5f, reached, 0.0f, cache, nullptr);
    const double seconds = secondsSince(start);
    std::printf("n = %7d  K = %-7s rank %2d: %8.3f s in all, %9.2f ms per iteration"
                " (cache filled in %.3f s)\n",
                points, cacheAll ? "n" : "0", reached, seconds,
                reached ? 1e3 * seconds / reached : 0.0, fillSeconds);
}

void timeKernelColumn(int32_t points) {
    std::vector<double> X;
    {
        Scratch scratch;
        const std::string dir = scratch.path.string();
        tess::writeSampleDescriptors(dir, 1, points, 128, 7);
        // Read back through the store's own parser.
        std::ostringstream quiet;
        std::streambuf* old = std::cerr.rdbuf(quiet.rdbuf());
        tess::StreamList streams = tess::openFiles({dir + "/img001_sift_data"});
        int32_t M = 0;
        const std::vector<int32_t> counts = tess::countLines(streams, M);
        X = tess::fillCache(streams, counts, M, counts[0]);
        std::cerr.rdbuf(old);
    }
    std::vector<const double*> ptrs(static_cast<size_t>(points));
    for (int32_t j = 0; j < points; ++j) ptrs[j] = X.data() + static_cast<size_t>(j) * 128;
    using Batch = void (*)(const double*, const double* const*, int32_t, int32_t, float, double*);
    // The best of five passes over the points.
    auto rate = [&](Batch batch, std::vector<double>& out) {
        double best = 1e30;
        for (int pass = 0; pass < 5; ++pass) {
            const auto start = Clock::now();
            for (int32_t j = 0; j < points; j += 16)
                batch(X.data(), ptrs.data() + j, std::min(16, points - j), 128, 0.5f,
                      out.data() + j);
            best = std::min(best, secondsSince(start));
        }
        return 1e9 * best / points;
    };
    std::vector<double> plain(static_cast<size_t>(points)), batched(plain.size());
    const double plainNs = rate(tess::chi2KernelBatchPlain, plain);
    const double batchedNs = rate(tess::chi2KernelBatch, batched);
    const bool same = std::memcmp(plain.data(), batched.data(), plain.size() * sizeof(double)) == 0;
    std::printf("kernel column, %d points of 128, ns a value: plain %.1f, batched %.1f (%s)\n",
                points, plainNs, batchedNs, same ? "same bits" : "BITS DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t points = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int32_t rank = argc > 2 ? std::atoi(argv[2]) : 50;
    timeKernelColumn(points);
    for (const int32_t size : {3000, points}) {
        Scratch scratch;
        tess::writeSampleDescriptors(scratch.path.string(), 20, size, 128, 1);
        timeFactor(scratch.path.string(), size, rank, true);
        timeFactor(scratch.path.string(), size, rank, false);
    }
    return 0;
}
