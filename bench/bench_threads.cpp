// One thread against every permitted processor, side by side:
//   tessgram, N = 8000, M = 128, gamma = 1 / mean distance;
//   the in-memory chi-squared factorisation (tessfact), N = 100000, M = 128,
//   maximum rank 100 (both on float64 points that are all bytes, which the
//   calls narrow to bytes, and beside them not narrowed);
//   the out-of-core engine (tessbatch) on 500000 SIFT-like points in 100
//   files, maximum rank 50, seconds per iteration with every point cached
//   and with nothing cached (every point read and parsed in every
//   iteration);
//   the engine with every point cached on 10^5, 5 x 10^5 (in 50 files) and
//   10^6 points, maximum rank 50, seconds per iteration;
//   the text of a G of 10^6 x 50 values (writeResultFile, %g) into a
//   memory-backed folder (/dev/shm), in GB of text a second.
// Each pair of runs must give the same bits (a note says so otherwise). The
// row names say how many threads ran and how many processors there are.
//
// Usage: bench_threads [--runs R] [--data-dir DIR] [--quick]
//   --runs is capped at 3 here (the one-thread out-of-core run takes tens of
//   seconds); --quick: small sizes, a smoke run without targets.
//
// Output: BENCH, BENCHTARGET and BENCHNOTE lines (scripts/bench_table.py).
#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_divider.h"
#include "bench_folder.h"
#include "bench_points.h"
#include "bench_report.h"
#include "bench_sample.h"
#include "chi2_single.h"
#include "descriptor_files.h"
#include "distances.h"
#include "gram.h"
#include "icd.h"
#include "point_access.h"
#include "result_files.h"
#include "sample_descriptors.h"
#include "simd_dispatch.h"
#include "tessfact_light.h"
#include "thread_count.h"
#include "thread_team.h"

namespace {

using bench::emit;
using bench::note;
using bench::Options;
using bench::sameBits;
using bench::seconds;
using bench::target;

// The two variants of every row: every permitted processor first (the
// subject), one thread as its reference, each named with the instruction-set
// path it runs.
struct Variants {
    int all = 1;
    std::string many;
    std::string one;
};

Variants variants() {
    Variants v;
    v.all = tess::availableProcessors();
    const std::string path = tess::activeSimdPathName();
    // Problems too small for a full team take fewer threads (teamSize).
    v.many = path + ", up to " + std::to_string(v.all) + " threads (" +
             std::to_string(get_nprocs()) + " processors online)";
    v.one = path + ", 1 thread";
    return v;
}

// Times f(threads) with the given count, the process's count restored after.
template <class F>
double timedWith(int threads, F&& f) {
    tess::setThreadCount(threads);
    const double t = seconds(f);
    tess::setThreadCount(0);
    return t;
}

double meanChi2(const bench::Points& P) {
    double sum = 0.0;
    const int32_t pairs = std::min<int32_t>(P.n - 1, 2000);
    for (int32_t i = 0; i < pairs; ++i)
        sum += tess::chi2Distance(P.X.data() + static_cast<int64_t>(i) * P.m,
                                  P.X.data() + static_cast<int64_t>(i + 1) * P.m, P.m);
    return pairs > 0 ? sum / pairs : 1.0;
}

void benchGram(const Options& o, const Variants& v, const bench::Points& P) {
    const double gamma = 1.0 / meanChi2(P);
    const double terms = 0.5 * P.n * (P.n - 1.0) * P.m;
    std::vector<double> Kmany(static_cast<size_t>(P.n) * static_cast<size_t>(P.n));
    std::vector<double> Kone(Kmany.size());
    const std::string row =
        "tessgram N=" + std::to_string(P.n) + " M=" + std::to_string(P.m) + " gamma=1/mean";
    for (int r = 0; r < o.runs; ++r) {
        const double many =
            timedWith(v.all, [&] { tess::gramMatrix(P.X.data(), P.m, P.n, gamma, Kmany.data()); });
        const double one =
            timedWith(1, [&] { tess::gramMatrix(P.X.data(), P.m, P.n, gamma, Kone.data()); });
        emit(row, v.many, "G terms/s", terms / many * 1e-9);
        emit(row, v.one, "G terms/s", terms / one * 1e-9);
        // The same float64 points not narrowed to bytes (narrowed_input.h).
        const double manyAsGiven = timedWith(v.all, [&] {
            tess::detail::gramMatrixOnActivePath(P.X.data(), P.m, P.n, gamma, Kmany.data());
        });
        const double oneAsGiven = timedWith(1, [&] {
            tess::detail::gramMatrixOnActivePath(P.X.data(), P.m, P.n, gamma, Kmany.data());
        });
        emit(row, v.many + ", float64 not narrowed", "G terms/s", terms / manyAsGiven * 1e-9);
        emit(row, v.one + ", float64 not narrowed", "G terms/s", terms / oneAsGiven * 1e-9);
    }
    target(o, row, v.one, 10);
    if (!sameBits(Kmany, Kone)) note(row + ": RESULTS DIFFER between the thread counts");
}

void benchFactor(const Options& o, const Variants& v, const bench::Points& P, int32_t maxrank) {
    const tess::Chi2Kernel kernel{1.0 / meanChi2(P), P.m};
    std::vector<double> Gmany(static_cast<size_t>(P.n) * static_cast<size_t>(maxrank));
    std::vector<double> Gone(Gmany.size());
    std::vector<int32_t> order(static_cast<size_t>(P.n));
    const std::string row = "tessfact N=" + std::to_string(P.n) + " M=" + std::to_string(P.m) +
                            " rank " + std::to_string(maxrank) + " gamma=1/mean";
    for (int r = 0; r < o.runs; ++r) {
        std::fill(Gmany.begin(), Gmany.end(), 0.0);
        std::fill(Gone.begin(), Gone.end(), 0.0);
        const double many = timedWith(v.all, [&] {
            tess::icdFactor(kernel, P.X.data(), P.n, 0.0, maxrank, Gmany.data(), order.data());
        });
        const double one = timedWith(1, [&] {
            tess::icdFactor(kernel, P.X.data(), P.n, 0.0, maxrank, Gone.data(), order.data());
        });
        emit(row, v.many, "s", many);
        emit(row, v.one, "s", one);
        // The same float64 points not narrowed to bytes (narrowed_input.h).
        auto asGiven = [&](int threads) {
            std::fill(Gmany.begin(), Gmany.end(), 0.0);
            return timedWith(threads, [&] {
                tess::detail::icdFactorOnActivePath(kernel, P.X.data(), P.n, 0.0, maxrank,
                                                    Gmany.data(), order.data(), {}, {});
            });
        };
        const double manyAsGiven = asGiven(v.all);
        const double oneAsGiven = asGiven(1);
        emit(row, v.many + ", float64 not narrowed", "s", manyAsGiven);
        emit(row, v.one + ", float64 not narrowed", "s", oneAsGiven);
    }
    target(o, row, v.one, 8);
    if (!sameBits(Gmany, Gone)) note(row + ": RESULTS DIFFER between the thread counts");
}

using Sample = bench::SampleFiles;

struct EngineRun {
    std::vector<double> G;
    std::vector<int32_t> P;
    double secondsPerIteration = 0.0;
};

EngineRun engineRun(Sample& s, const std::vector<double>& cache, float gamma, int32_t maxRank,
                    int threads) {
    struct Silent : tess::FactorProgress {
        void iteration(int32_t, int32_t, float) override {}
    } silent;
    EngineRun run;
    run.G.assign(static_cast<size_t>(s.n) * static_cast<size_t>(maxRank), 0.0);
    int32_t rank = maxRank;
    // The cache handed over, as the pipeline does (SIFT values: stored as
    // bytes, which the timed call includes).
    std::vector<double> handed = cache;
    const double t = timedWith(threads, [&] {
        run.P = tess::tessfact_light(s.streams, s.counts, run.G, s.n, s.M, gamma, rank, 0.0f,
                                     std::move(handed), silent);
    });
    run.secondsPerIteration = rank > 0 ? t / rank : 0.0;
    return run;
}

// gamma = 1 / the mean single-precision distance of pairs far apart.
float engineGamma(const Sample& s) {
    double sum = 0.0;
    const int32_t pairs = std::min<int32_t>(2000, s.n / 2);
    for (int32_t i = 0; i < pairs; ++i)
        sum +=
            tess::chi2DistanceSingle(s.all.data() + static_cast<int64_t>(i) * s.M,
                                     s.all.data() + static_cast<int64_t>(s.n - 1 - i) * s.M, s.M);
    return static_cast<float>(pairs > 0 ? pairs / sum : 1.0);
}

// `points` SIFT-like points in `files` files under the data folder.
Sample engineSample(bench::Folder& folder, int32_t points, int32_t files) {
    std::filesystem::create_directories(folder.path);
    tess::writeSampleDescriptors(folder.path.string(), files, points, 128, 11);
    return bench::openSampleFiles(folder.path.string(), files);
}

void benchEngine(const Options& o, const Variants& v, int32_t points, int32_t files,
                 int32_t maxRank) {
    bench::Folder folder(o.dataDir.empty() ? "" : o.dataDir + "/engine_threads", "tess_threads");
    Sample s = engineSample(folder, points, files);
    const float gamma = engineGamma(s);
    const std::string size = std::to_string(s.n) + " points in " + std::to_string(files) +
                             " files, M=128, rank " + std::to_string(maxRank) +
                             ", gamma~1/mean, s per iteration";
    const std::string cachedRow = "tessbatch every point cached, " + size;
    const std::string uncachedRow = "tessbatch nothing cached, " + size;
    const std::string ratioRow = "tessbatch nothing cached against every point cached, " +
                                 std::to_string(v.all) + " threads";
    const std::vector<double> none;
    bool same = true;
    for (int r = 0; r < o.runs; ++r) {
        const EngineRun cachedMany = engineRun(s, s.all, gamma, maxRank, v.all);
        const EngineRun cachedOne = engineRun(s, s.all, gamma, maxRank, 1);
        const EngineRun uncachedMany = engineRun(s, none, gamma, maxRank, v.all);
        const EngineRun uncachedOne = engineRun(s, none, gamma, maxRank, 1);
        emit(cachedRow, v.many, "s", cachedMany.secondsPerIteration);
        emit(cachedRow, v.one, "s", cachedOne.secondsPerIteration);
        emit(uncachedRow, v.many, "s", uncachedMany.secondsPerIteration);
        emit(uncachedRow, v.one, "s", uncachedOne.secondsPerIteration);
        emit(ratioRow, "nothing cached", "s", uncachedMany.secondsPerIteration);
        emit(ratioRow, "every point cached", "s", cachedMany.secondsPerIteration);
        same = same && sameBits(cachedMany.G, cachedOne.G) &&
               sameBits(cachedMany.G, uncachedMany.G) && sameBits(uncachedMany.G, uncachedOne.G) &&
               cachedMany.P == cachedOne.P && cachedMany.P == uncachedOne.P;
    }
    target(o, cachedRow, v.one, 8);
    target(o, uncachedRow, v.one, 6);
    // Nothing cached at most 3x the cached time: a speed ratio of 1/3.
    target(o, ratioRow, "every point cached", 1.0 / 3.0);
    if (!same) note("tessbatch rows: RESULTS DIFFER between the thread counts or the caches");
}

// The 512-bit vdivps limit (G lanes a second) of one thread, and of every
// permitted processor at once (each thread its own chains, one team): the
// all-core limit that the engine's single-precision kernel (one division a
// term) is measured against.
struct DividerLimits {
    double one = 0.0;
    double all = 0.0;
};

DividerLimits benchDivider(const Options& o, const Variants& v) {
    DividerLimits limits;
    if (!tess::cpuHasAvx512()) {
        note("no AVX-512: the divider rows and the engine's fraction of the limit are missing");
        return limits;
    }
    const std::string row = "divider limit, vdivps 512-bit";
    const double lanes =
        static_cast<double>(bench::kSteps) * bench::kChains * bench::lanesOf<bench::Ps512>();
    std::vector<double> one, all;
    volatile double sink = 0.0;
    for (int r = 0; r < o.runs; ++r) {
        const double tAll = seconds([&] {
            tess::runTeam(v.all, [&](const tess::ThreadTeam&) {
                const double x = bench::divisions<bench::Ps512>();
                if (x == 0.0) sink = sink + x;
            });
        });
        const double tOne = seconds([&] { sink = sink + bench::divisions<bench::Ps512>(); });
        all.push_back(lanes * v.all / tAll * 1e-9);
        one.push_back(lanes / tOne * 1e-9);
        emit(row, std::to_string(v.all) + " threads at once", "G lanes/s", all.back());
        emit(row, "1 thread", "G lanes/s", one.back());
    }
    std::sort(one.begin(), one.end());
    std::sort(all.begin(), all.end());
    limits.one = one[one.size() / 2];
    limits.all = all[all.size() / 2];
    return limits;
}

// The memory's read limit, GB a second: `threads` threads each summing its
// slice of 1 GB of words that no cache holds, the fastest of three reads.
double readLimit(int threads) {
    std::vector<uint64_t> words(size_t{1} << 27, 1);
    double best = 0.0;
    volatile uint64_t sink = 0;
    for (int r = 0; r < 3; ++r) {
        const double t = seconds([&] {
            tess::runTeam(threads, [&](const tess::ThreadTeam& team) {
                const size_t n = words.size(), each = (n + team.size() - 1) / team.size();
                const size_t begin = std::min(n, each * team.index());
                const size_t end = std::min(n, begin + each);
                uint64_t sum = 0;
                for (size_t i = begin; i < end; ++i) sum += words[i];
                if (sum == 0) sink = sink + sum;
            });
        });
        best = std::max(best, static_cast<double>(words.size() * sizeof(uint64_t)) / t * 1e-9);
    }
    return best;
}

// The engine with every point cached, one thread against all, in seconds
// per iteration; with `limits`, the all-thread run's kernel terms a second
// (points x M per iteration) against the all-core divider limit.
void benchEngineCached(const Options& o, const Variants& v, int32_t points, int32_t files,
                       int32_t maxRank, const DividerLimits* limits, double speedup = 1.0) {
    bench::Folder folder(o.dataDir.empty() ? "" : o.dataDir + "/engine_cached", "tess_cached");
    Sample s = engineSample(folder, points, files);
    const float gamma = engineGamma(s);
    const std::string row = "tessbatch every point cached, " + std::to_string(s.n) + " points in " +
                            std::to_string(files) + " files, M=128, rank " +
                            std::to_string(maxRank) + ", gamma~1/mean, s per iteration";
    const std::string fractionRow = "tessbatch every point cached, " + std::to_string(s.n) +
                                    " points, rank " + std::to_string(maxRank) + ", " +
                                    std::to_string(v.all) +
                                    " threads against the all-core vdivps 512-bit limit";
    bool same = true;
    const double terms = static_cast<double>(s.n) * s.M;
    for (int r = 0; r < o.runs; ++r) {
        const EngineRun many = engineRun(s, s.all, gamma, maxRank, v.all);
        const EngineRun one = engineRun(s, s.all, gamma, maxRank, 1);
        emit(row, v.many, "s", many.secondsPerIteration);
        emit(row, v.one, "s", one.secondsPerIteration);
        if (limits && limits->all > 0.0) {
            emit(fractionRow, "engine, kernel terms", "G/s",
                 terms / many.secondsPerIteration * 1e-9);
            emit(fractionRow, "divider limit, lanes", "G/s", limits->all);
        }
        same = same && sameBits(many.G, one.G) && many.P == one.P;
    }
    if (limits && limits->all > 0.0) {
        // What bounds a column instead: each reads every cached point's
        // bytes and, on average, (rank - 1) / 2 doubles of G's row of each
        // point, against what the memory delivers.
        const std::string memoryRow = "tessbatch every point cached, " + std::to_string(s.n) +
                                      " points, rank " + std::to_string(maxRank) +
                                      ": bytes a column read (cached bytes and G's rows)";
        const double bytes = static_cast<double>(s.n) * (s.M + 8.0 * (maxRank - 1) / 2.0);
        const EngineRun many = engineRun(s, s.all, gamma, maxRank, v.all);
        emit(memoryRow, "engine, " + v.many, "GB/s", bytes / many.secondsPerIteration * 1e-9);
        emit(memoryRow, "memory read limit, " + v.many, "GB/s", readLimit(v.all));
        emit(memoryRow, "memory read limit, " + v.one, "GB/s", readLimit(1));
    }
    target(o, row, v.one, speedup);
    if (limits && limits->all > 0.0) target(o, fractionRow, "divider limit, lanes", 0.5);
    if (!same) note(row + ": RESULTS DIFFER between the thread counts");
}

// The result text of a factor G (values of a factor's size and spread,
// about 11 bytes each) into /dev/shm, so the figure is the writer's, not a
// disk's.
void benchTextWriter(const Options& o, const Variants& v, int64_t points, int32_t rank) {
    if (!std::filesystem::is_directory("/dev/shm")) {
        note("no /dev/shm: the result text rows are missing");
        return;
    }
    bench::Folder folder("", "tess_text", "/dev/shm");
    std::filesystem::create_directories(folder.path);
    std::mt19937_64 random(5);
    std::normal_distribution<double> spread(0.0, 0.2);
    std::vector<double> G(static_cast<size_t>(points * rank));
    for (double& g : G) g = spread(random);
    const std::string row = "result text G " + std::to_string(points) + " x " +
                            std::to_string(rank) + " (%g) into /dev/shm";
    const std::string path = (folder.path / "G").string();
    std::string first;
    bool same = true;
    for (int r = 0; r < o.runs; ++r) {
        for (const int threads : {v.all, 1}) {
            const double t = timedWith(threads, [&] { tess::writeResultFile(path, G); });
            const double bytes = static_cast<double>(std::filesystem::file_size(path));
            emit(row, threads == 1 ? v.one : v.many, "GB/s", bytes / t * 1e-9);
            std::ifstream in(path, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            if (first.empty())
                first = std::move(text);
            else
                same = same && text == first;
        }
    }
    target(o, row, "=", 1.0);  // at least 1 GB of text a second on every thread
    if (!same) note(row + ": TEXT DIFFERS between the thread counts");
}

}  // namespace

int main(int argc, char** argv) {
    Options o = bench::parseOptions(argc, argv, "bench_threads");
    o.runs = std::min(o.runs, 3);
    const Variants v = variants();
    // BENCH_ONLY (a list of gram, factor, engine, cached, text) runs those
    // groups alone, for profiling one of them.
    const char* only = std::getenv("BENCH_ONLY");
    auto runs = [&](const char* group) {
        return !only || !*only || std::string(only).find(group) != std::string::npos;
    };
    if (runs("gram")) benchGram(o, v, bench::siftLike(128, o.quick ? 800 : 8000, 1));
    if (runs("factor"))
        benchFactor(o, v, bench::siftLike(128, o.quick ? 5000 : 100000, 2), o.quick ? 20 : 100);
    if (runs("engine")) benchEngine(o, v, o.quick ? 20000 : 500000, 100, o.quick ? 10 : 50);
    if (runs("cached")) {
        const DividerLimits limits = benchDivider(o, v);
        benchEngineCached(o, v, o.quick ? 10000 : 100000, 20, o.quick ? 10 : 50, nullptr);
        // Between them, in 50 files (the engine group's row has 100 and
        // parses every point too): all threads at least 8x one thread.
        benchEngineCached(o, v, o.quick ? 20000 : 500000, 50, o.quick ? 10 : 50, nullptr, 8.0);
        benchEngineCached(o, v, o.quick ? 50000 : 1000000, 100, o.quick ? 10 : 50, &limits);
    }
    if (runs("text")) benchTextWriter(o, v, o.quick ? 20000 : 1000000, 50);
    note("bench_threads: the machine is shared, so thread figures vary from run to run");
    return 0;
}
