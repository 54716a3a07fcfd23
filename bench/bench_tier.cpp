// The byte tier (engine/byte_tier.h), side by side with the cache of doubles
// alone, on generated SIFT-like descriptor files (integers 0 to 255):
//   points read from text in every pass, budget 1 gigabyte, 2 x 10^6 points,
//   rank 50 (K = 146484 points of doubles): without the tier n - K, with it
//   n - 8K; and seconds per iteration of both (rank 5: a pass costs the
//   same at every rank);
//   seconds per iteration, 10^6 points, rank 20: every point cached as
//   doubles (the cache lent, never narrowed), every point cached and handed
//   over (bytes, but on one thread of the plain path), a budget of n / 8
//   points of doubles holding every point in the tier, and the same budget
//   without the tier; on one thread and on all;
//   seconds to fill a cache of 10^6 points, as doubles into zero-filled
//   memory and as bytes into memory not initialised, on byte data and on
//   data that is not bytes (the bytes' attempt ending at the first line).
// An iteration's time is measured from the start of iteration 1 to the end,
// so the cache's fill and the tier's reading are not in it. Each row's runs
// must give the same bits (a note says so otherwise). Rows name the
// instruction-set path and the thread count.
//
// Usage: bench_tier [--runs R] [--data-dir DIR] [--quick]
//   --runs is capped at 3; --quick: 20000 and 10000 points, a smoke run.
//
// Output: BENCH and BENCHNOTE lines (scripts/bench_table.py).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "bench_report.h"
#include "byte_tier.h"
#include "chi2_single.h"
#include "descriptor_files.h"
#include "point_access.h"
#include "sample_descriptors.h"
#include "simd_dispatch.h"
#include "tessfact_light.h"
#include "thread_count.h"

namespace {

using bench::emit;
using bench::note;
using bench::Options;
using bench::sameBits;
using Clock = std::chrono::steady_clock;

// A folder of sample files, opened and counted (no point read).
struct Files {
    tess::StreamList streams;
    std::vector<int32_t> counts;
    int32_t n = 0;
    int32_t M = 0;
};

// The descriptor files at paths, opened and counted.
Files openPaths(const std::vector<std::string>& paths) {
    Files s;
    tess::NoLines quiet;
    s.streams = tess::openFiles(paths, quiet);
    s.counts = tess::countLines(s.streams, s.M, quiet);
    s.n = std::accumulate(s.counts.begin(), s.counts.end(), 0);
    return s;
}

Files writeAndOpen(const std::filesystem::path& dir, int32_t files, int32_t points) {
    std::filesystem::create_directories(dir);
    tess::writeSampleDescriptors(dir.string(), files, points, 128, 23);
    std::vector<std::string> paths;
    char name[32];
    for (int f = 1; f <= files; ++f) {
        std::snprintf(name, sizeof name, "/img%03d_sift_data", f);
        paths.push_back(dir.string() + name);
    }
    return openPaths(paths);
}

std::vector<double> cacheOf(Files& s, int32_t K) {
    tess::NoLines quiet;
    return tess::fillCache(s.streams, s.counts, s.M, K, quiet);
}

// The mean single-precision distance of pairs far apart, from the cache.
float gammaOf(const std::vector<double>& cache, int32_t M) {
    const int32_t K = static_cast<int32_t>(cache.size() / M);
    double sum = 0.0;
    const int32_t pairs = std::min<int32_t>(2000, K / 2);
    for (int32_t i = 0; i < pairs; ++i)
        sum += tess::chi2DistanceSingle(cache.data() + int64_t{i} * M,
                                        cache.data() + int64_t{K - 1 - i} * M, M);
    return static_cast<float>(pairs > 0 ? pairs / sum : 1.0);
}

struct Run {
    std::vector<double> G;
    std::vector<int32_t> P;
    double secondsPerIteration = 0.0;
};

// tessfact_light over s with the first K points cached, the cache handed
// over (tier) or lent (doubles only), on `threads` threads.
Run factor(Files& s, int32_t K, bool tier, float gamma, int32_t maxRank, int threads) {
    struct Clocked : tess::FactorProgress {
        Clock::time_point second, end;
        void iteration(int32_t k, int32_t, float) override {
            if (k == 1) second = Clock::now();
        }
        void finished(int32_t, float) override { end = Clock::now(); }
    } clocked;
    std::vector<double> cache = cacheOf(s, K);
    Run run;
    run.G.assign(static_cast<size_t>(s.n) * static_cast<size_t>(maxRank), 0.0);
    int32_t rank = maxRank;
    tess::setThreadCount(threads);
    if (tier)
        run.P = tess::tessfact_light(s.streams, s.counts, run.G, s.n, s.M, gamma, rank, 0.0f,
                                     std::move(cache), clocked);
    else
        run.P = tess::tessfact_light(s.streams, s.counts, run.G, s.n, s.M, gamma, rank, 0.0f, cache,
                                     clocked);
    tess::setThreadCount(0);
    run.secondsPerIteration =
        rank > 1 ? std::chrono::duration<double>(clocked.end - clocked.second).count() / (rank - 1)
                 : 0.0;
    return run;
}

std::string pathName() {
    return tess::activeSimdPathName();
}

void textPerPass(const Options& o, const std::filesystem::path& dir, int all) {
    const int32_t points = o.quick ? 20000 : 2000000;
    Files s = writeAndOpen(dir / "two_million", o.quick ? 20 : 400, points);
    tess::NoLines quiet;
    const int32_t K = tess::cachedCount(1e9, s.n, s.M, 50, quiet);
    std::vector<double> cache = cacheOf(s, K);
    tess::setThreadCount(all);
    const auto start = Clock::now();
    const int64_t held =
        tess::cachedPoints(cache, &cache, s.M, s.n, s.streams, s.counts, all).count;
    const double fill = std::chrono::duration<double>(Clock::now() - start).count();
    tess::setThreadCount(0);
    const std::string row = "points read from text per pass, budget 1 GB, " + std::to_string(s.n) +
                            " points, rank 50 (K = " + std::to_string(K) + ")";
    emit(row, "without the tier", "points", static_cast<double>(s.n - K));
    emit(row, "with the tier", "points", static_cast<double>(s.n - held));
    note(row + ": " + std::to_string(s.n - K) + " points without the tier, " +
         std::to_string(s.n - held) + " with it");
    emit("the tier's reading of points K..8K-1, " + std::to_string(all) + " threads",
         std::to_string(held - K) + " points", "s", fill);
    cache = {};

    const float gamma = gammaOf(cacheOf(s, std::min(K, 4000)), s.M);
    const std::string iterationRow = "s per iteration, budget 1 GB, " + std::to_string(s.n) +
                                     " points (rank 5), " + pathName() + ", " +
                                     std::to_string(all) + " threads";
    bool same = true;
    for (int r = 0; r < std::min(o.runs, 3); ++r) {
        const Run without = factor(s, K, false, gamma, 5, all);
        const Run with = factor(s, K, true, gamma, 5, all);
        emit(iterationRow, "with the tier", "s", with.secondsPerIteration);
        emit(iterationRow, "without the tier", "s", without.secondsPerIteration);
        same = same && sameBits(with.G, without.G) && with.P == without.P;
    }
    if (!same) note(iterationRow + ": RESULTS DIFFER with and without the tier");
}

void iterations(const Options& o, const std::filesystem::path& dir, int all) {
    const int32_t points = o.quick ? 10000 : 1000000;
    Files s = writeAndOpen(dir / "one_million", o.quick ? 10 : 200, points);
    const float gamma = gammaOf(cacheOf(s, std::min(s.n, 4000)), s.M);
    const int32_t eighth = s.n / 8 + (s.n % 8 != 0);
    const int32_t maxRank = o.quick ? 5 : 20;
    for (const int threads : {1, all}) {
        const std::string row = "s per iteration, " + std::to_string(s.n) + " points, rank " +
                                std::to_string(maxRank) + ", " + pathName() + ", " +
                                std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        bool same = true;
        for (int r = 0; r < std::min(o.runs, 3); ++r) {
            const Run cached = factor(s, s.n, false, gamma, maxRank, threads);
            const Run bytes = factor(s, s.n, true, gamma, maxRank, threads);
            const Run tier = factor(s, eighth, true, gamma, maxRank, threads);
            const Run text = factor(s, eighth, false, gamma, maxRank, threads);
            emit(row, "every point in the tier (n/8 points of doubles' memory)", "s",
                 tier.secondsPerIteration);
            emit(row, "every point cached as doubles", "s", cached.secondsPerIteration);
            emit(row, "every point cached, K = n, handed over (bytes where they pay)", "s",
                 bytes.secondsPerIteration);
            emit(row, "n/8 cached as doubles, the rest read from text", "s",
                 text.secondsPerIteration);
            same = same && sameBits(cached.G, tier.G) && sameBits(cached.G, text.G) &&
                   sameBits(cached.G, bytes.G) && cached.P == tier.P && cached.P == text.P &&
                   cached.P == bytes.P;
        }
        if (!same) note(row + ": RESULTS DIFFER between the caches");
    }
}

// A copy of the folder's files in which the first value of every line has
// ".5" behind it: the same points, none of them bytes.
Files notBytesCopy(const Files& from, const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    for (const auto& file : from.streams) {
        const std::string path = (dir / std::filesystem::path(file->path).filename()).string();
        std::ifstream in(file->path, std::ios::binary);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::string line;
        while (std::getline(in, line)) {
            const size_t space = line.find(' ');
            out << line.substr(0, space) << ".5"
                << (space == std::string::npos ? "" : line.substr(space)) << '\n';
        }
        paths.push_back(path);
    }
    return openPaths(paths);
}

// Seconds to fill a cache of every point: as doubles into zero-filled
// memory (fillCache), and into memory not initialised, as bytes while the
// points are bytes (fillPointCache); on byte data, and on data that is not
// bytes (where the first line ends the attempt), on one thread and on all.
void fills(const Options& o, const std::filesystem::path& dir, int all) {
    const int32_t points = o.quick ? 10000 : 1000000;
    Files bytes = writeAndOpen(dir / "one_million", o.quick ? 10 : 200, points);
    Files floats = notBytesCopy(bytes, dir / "one_million_not_bytes");
    tess::NoLines quiet;
    for (const int threads : {1, all}) {
        tess::setThreadCount(threads);
        for (Files* s : {&bytes, &floats}) {
            const std::string row = "s to fill a cache of " + std::to_string(s->n) + " points, " +
                                    (s == &bytes ? "bytes" : "not bytes") + ", " +
                                    std::to_string(threads) +
                                    (threads == 1 ? " thread" : " threads");
            bool same = true;
            for (int r = 0; r < std::min(o.runs, 3); ++r) {
                auto start = Clock::now();
                const std::vector<double> doubles =
                    tess::fillCache(s->streams, s->counts, s->M, s->n, quiet);
                emit(row, "doubles, zero-filled first", "s",
                     std::chrono::duration<double>(Clock::now() - start).count());
                start = Clock::now();
                const tess::PointCache cache =
                    tess::fillPointCache(s->streams, s->counts, s->M, s->n, quiet, true);
                emit(row,
                     s == &bytes ? "bytes, memory not initialised" : "bytes tried, then doubles",
                     "s", std::chrono::duration<double>(Clock::now() - start).count());
                same = same && sameBits(cache.values(), doubles);
            }
            if (!same) note(row + ": VALUES DIFFER between the fills");
        }
        tess::setThreadCount(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = bench::parseOptions(argc, argv, "bench_tier");
    bench::Folder folder(o.dataDir.empty() ? "" : o.dataDir + "/tier", "tess_tier");
    const int all = tess::availableProcessors();
    textPerPass(o, folder.path, all);
    iterations(o, folder.path, all);
    fills(o, folder.path, all);
    return 0;
}
