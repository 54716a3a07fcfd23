// The instruction-set paths side by side in one run, one thread:
//   the divider's limit: vdivpd and vdivps throughput on 256- and 512-bit
//   registers (lanes a second), beside which every kernel row below is shown
//   as the fraction of its limit that it reaches (one division a term);
//   tessgram's Gram matrix, N = 8000, M = 128, gamma = 1 / mean distance:
//   the AVX-512 rows against the AVX2 rows (the twins called directly) and
//   the plain loop (at most kPlainRuns runs: it is the slowest);
//   tessfact, N = 100000, rank 100: the AVX-512 factorisation against AVX2
//   and plain (the one-thread against all-thread rows are bench_threads');
//   the out-of-core engine, 500000 points, rank 50, gamma = 1 / mean
//   distance, every point cached: this
//   program run again as a child with TESS_SIMD=avx512 and =avx2, the
//   children alternating, so that both paths see the same machine load.
//   float64 points that are all bytes (the SIFT-like sets above, as users
//   hold them), run as they are against narrowed to bytes (narrowed_input.h,
//   the check and the copy timed with the run): tessfact N = 100000 rank
//   100 and tessgram N = 8000 on each path, and the calls that decide where
//   narrowing pays (ranks 1 and 2, a small Gram matrix);
// Every pair of paths is checked bit for bit.
//
// Usage: bench_simd [--runs R] [--data-dir DIR] [--quick]; BENCH_ONLY as in main.
// Output: BENCH, BENCHTARGET and BENCHNOTE lines (scripts/bench_table.py).
#include <immintrin.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avx2_columns.h"
#include "avx2_icd.h"
#include "avx512_columns.h"
#include "avx512_icd.h"
#include "bench_divider.h"
#include "bench_folder.h"
#include "bench_points.h"
#include "bench_report.h"
#include "bench_sample.h"
#include "chi2_single.h"
#include "distances.h"
#include "gram.h"
#include "icd_plain.h"
#include "narrowed_input.h"
#include "sample_descriptors.h"
#include "simd_dispatch.h"
#include "tessfact_light.h"
#include "thread_count.h"

namespace {

using bench::divisions;
using bench::emit;
using bench::kChains;
using bench::kSteps;
using bench::lanesOf;
using bench::note;
using bench::Options;
using bench::Pd256;
using bench::Pd512;
using bench::Ps256;
using bench::Ps512;
using bench::seconds;
using bench::target;

// Runs of the plain loops, the slowest rows, at most.
constexpr int kPlainRuns = 3;
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The divider's limits in G lanes a second, medians of the runs.
struct Limits {
    double pd256 = 0, pd512 = 0, ps256 = 0, ps512 = 0;
};

Limits benchDivider(const Options& o) {
    const std::string row = "divider limit, 1 thread";
    struct Case {
        const char* name;
        double (*run)();
        int lanes;
        double Limits::*into;
    };
    const Case cases[] = {{"vdivpd 512-bit", &divisions<Pd512>, lanesOf<Pd512>(), &Limits::pd512},
                          {"vdivpd 256-bit", &divisions<Pd256>, lanesOf<Pd256>(), &Limits::pd256},
                          {"vdivps 512-bit", &divisions<Ps512>, lanesOf<Ps512>(), &Limits::ps512},
                          {"vdivps 256-bit", &divisions<Ps256>, lanesOf<Ps256>(), &Limits::ps256}};
    Limits limits;
    std::vector<std::vector<double>> rates(4);
    volatile double sink = 0;
    for (int r = 0; r < o.runs; ++r) {
        for (int c = 0; c < 4; ++c) {
            const double lanes = static_cast<double>(kSteps) * kChains * cases[c].lanes;
            const double t = seconds([&] { sink = sink + cases[c].run(); });
            rates[c].push_back(lanes / t * 1e-9);
            emit(row, cases[c].name, "G lanes/s", rates[c].back());
        }
    }
    for (int c = 0; c < 4; ++c) limits.*cases[c].into = median(rates[c]);
    return limits;
}

void noteFraction(const std::string& row, const char* path, double rate, double limit,
                  const char* limitName) {
    char text[300];
    std::snprintf(text, sizeof text, "%s: %s at %.3g G terms/s = %.0f %% of the %s limit (%.3g)",
                  row.c_str(), path, rate, 100.0 * rate / limit, limitName, limit);
    note(text);
}

void benchGram(const Options& o, const Limits& limits) {
    const int32_t n = o.quick ? 1200 : 8000;
    const bench::Points P = bench::siftLike(128, n, 1);
    double sum = 0.0;
    const int32_t pairs = std::min<int32_t>(2000, n / 2);
    for (int32_t i = 0; i < pairs; ++i)
        sum += tess::chi2Distance(P.X.data() + static_cast<int64_t>(i) * P.m,
                                  P.X.data() + static_cast<int64_t>(n - 1 - i) * P.m, P.m);
    const double gamma = pairs / sum;
    const std::string row =
        "tessgram N=" + std::to_string(n) + " M=128 gamma=1/mean, 1 thread (Gram rows)";
    const double terms = 0.5 * n * (n - 1.0) * P.m;
    std::vector<double> K512(static_cast<size_t>(n) * n), K2(K512.size()), Kp(K512.size());
    std::vector<double> r512, r2, rp;
    for (int r = 0; r < o.runs; ++r) {
        if (r < kPlainRuns) {
            rp.push_back(terms * 1e-9 / seconds([&] {
                             tess::gramMatrixPlain(P.X.data(), P.m, n, gamma, Kp.data());
                         }));
            emit(row, "plain", "G terms/s", rp.back());
        }
        r512.push_back(terms * 1e-9 / seconds([&] {
                           tess::avx512::gramRows(P.X.data(), P.m, n, gamma, 0, n, K512.data());
                       }));
        emit(row, "AVX-512", "G terms/s", r512.back());
        r2.push_back(terms * 1e-9 / seconds([&] {
                         tess::avx2::gramRows(P.X.data(), P.m, n, gamma, 0, n, K2.data());
                     }));
        emit(row, "AVX2", "G terms/s", r2.back());
    }
    target(o, row, "AVX2", 1.8);
    noteFraction(row, "AVX-512", median(r512), limits.pd512, "512-bit vdivpd");
    noteFraction(row, "AVX2", median(r2), limits.pd256, "256-bit vdivpd");
    if (!o.quick)
        note(row + ": target AVX-512 >= 4.5 G terms/s" +
             (median(r512) >= 4.5 ? " (met)" : " (NOT MET)"));
    if (!bench::sameBits(K512, K2) || !bench::sameBits(K512, Kp))
        note(row + ": RESULTS DIFFER between the paths");
}

void benchFactor(const Options& o, const Limits& limits) {
    const int32_t n = o.quick ? 10000 : 100000;
    const int32_t rank = o.quick ? 20 : 100;
    const bench::Points P = bench::siftLike(128, n, 2);
    double sum = 0.0;
    for (int32_t i = 0; i < 2000; ++i)
        sum += tess::chi2Distance(P.X.data() + static_cast<int64_t>(i) * P.m,
                                  P.X.data() + static_cast<int64_t>(n - 1 - i) * P.m, P.m);
    const tess::Chi2Kernel kernel{2000 / sum, P.m};
    const std::string row = "tessfact N=" + std::to_string(n) + " M=128 rank " +
                            std::to_string(rank) + " gamma=1/mean, 1 thread";
    // Terms of the kernel columns: column k evaluates n - k - 1 points.
    const double terms = (static_cast<double>(n) * rank - 0.5 * rank * (rank + 1.0)) * P.m;
    std::vector<double> G512(static_cast<size_t>(n) * rank), G2(G512.size()), Gp(G512.size());
    std::vector<int32_t> o512(static_cast<size_t>(n)), o2(o512.size()), op(o512.size());
    std::vector<double> t512, t2, tp;
    for (int r = 0; r < o.runs; ++r) {
        if (r < kPlainRuns) {
            tp.push_back(seconds([&] {
                tess::icdFactorPlain(kernel, P.X.data(), n, 0.0, rank, Gp.data(), op.data());
            }));
            emit(row, "plain", "s", tp.back());
        }
        t512.push_back(seconds([&] {
            tess::avx512::icdFactor(kernel, P.X.data(), n, 0.0, rank, G512.data(), o512.data());
        }));
        emit(row, "AVX-512", "s", t512.back());
        t2.push_back(seconds([&] {
            tess::avx2::icdFactor(kernel, P.X.data(), n, 0.0, rank, G2.data(), o2.data());
        }));
        emit(row, "AVX2", "s", t2.back());
    }
    target(o, row, "AVX2", 1.6);
    noteFraction(row, "AVX-512", terms * 1e-9 / median(t512), limits.pd512, "512-bit vdivpd");
    noteFraction(row, "AVX2", terms * 1e-9 / median(t2), limits.pd256, "256-bit vdivpd");
    if (!bench::sameBits(G512, G2) || o512 != o2 || !bench::sameBits(G512, Gp) || o512 != op)
        note(row + ": RESULTS DIFFER between the paths");
}

// The float64 points run as they are and narrowed to bytes (the check and
// the copy inside the timing), on AVX-512 and AVX2, one thread.
template <class Run>
void narrowedRows(const Options& o, const std::string& row, const bench::Points& P,
                  const char* unit, double per, Run&& run) {
    const int64_t values = static_cast<int64_t>(P.n) * P.m;
    std::vector<double> as, narrowed;
    bool same = true;
    for (int r = 0; r < o.runs; ++r) {
        for (int path = 0; path < 2; ++path) {
            const char* name = path == 0 ? "AVX-512" : "AVX2";
            std::vector<double> a, b;
            const double ta = seconds([&] { a = run(path, P.X.data()); });
            const double tb = seconds([&] {
                const tess::NarrowedBytes bytes = tess::narrowToBytes(P.X.data(), values);
                b = run(path, bytes.data());
            });
            emit(row, std::string(name) + " narrowed to bytes", unit, per > 0 ? per / tb : tb);
            emit(row, std::string(name) + " float64", unit, per > 0 ? per / ta : ta);
            same = same && bench::sameBits(a, b);
        }
    }
    if (!same) note(row + ": RESULTS DIFFER between float64 and narrowed");
}

void benchNarrowing(const Options& o) {
    {
        const int32_t n = o.quick ? 10000 : 100000;
        const bench::Points P = bench::siftLike(128, n, 2);
        const int64_t values = static_cast<int64_t>(n) * P.m;
        std::vector<double> t;
        for (int r = 0; r < o.runs; ++r) {
            t.push_back(seconds([&] { tess::narrowToBytes(P.X.data(), values); }));
            emit("narrowing check and copy, N=" + std::to_string(n) + " M=128, 1 thread",
                 "float64 to bytes", "s", t.back());
        }
        const tess::Chi2Kernel kernel{1.0 / 300.0, P.m};
        for (int32_t rank : {1, 2, 8, 32, o.quick ? 20 : 100}) {
            const std::string row = "tessfact N=" + std::to_string(n) +
                                    " M=128 float64 bytes rank " + std::to_string(rank) +
                                    ", 1 thread";
            narrowedRows(o, row, P, "s", 0.0, [&](int path, auto X) {
                std::vector<double> G(static_cast<size_t>(n) * rank);
                std::vector<int32_t> order(static_cast<size_t>(n));
                if (path == 0)
                    tess::avx512::icdFactor(kernel, X, n, 0.0, rank, G.data(), order.data());
                else
                    tess::avx2::icdFactor(kernel, X, n, 0.0, rank, G.data(), order.data());
                return G;
            });
        }
    }
    for (int32_t n : {16, 256, 1024, 2048, o.quick ? 1200 : 8000}) {
        const bench::Points P = bench::siftLike(128, n, 1);
        const std::string row =
            "tessgram N=" + std::to_string(n) + " M=128 float64 bytes, 1 thread (Gram rows)";
        narrowedRows(o, row, P, "G terms/s", 0.5 * n * (n - 1.0) * P.m * 1e-9,
                     [&](int path, auto X) {
                         std::vector<double> K(static_cast<size_t>(n) * n);
                         if (path == 0)
                             tess::avx512::gramRows(X, P.m, n, 1.0 / 300.0, 0, n, K.data());
                         else
                             tess::avx2::gramRows(X, P.m, n, 1.0 / 300.0, 0, n, K.data());
                         return K;
                     });
    }
}

// The child's part: the engine on the folder, every point cached, on the path
// TESS_SIMD names; prints seconds per iteration and a digest of G and P.
int engineChild(const std::string& dir, int32_t rank) {
    bench::SampleFiles s = bench::openSampleFiles(dir, 20);
    // gamma = 1 / the mean single-precision distance of pairs far apart.
    double sum = 0.0;
    const int32_t pairs = std::min<int32_t>(2000, s.n / 2);
    for (int32_t i = 0; i < pairs; ++i)
        sum +=
            tess::chi2DistanceSingle(s.all.data() + static_cast<int64_t>(i) * s.M,
                                     s.all.data() + static_cast<int64_t>(s.n - 1 - i) * s.M, s.M);
    const float gamma = static_cast<float>(pairs / sum);
    std::vector<double> G(static_cast<size_t>(s.n) * rank, 0.0);
    int32_t got = rank;
    std::vector<int32_t> P;
    struct Silent : tess::FactorProgress {
        void iteration(int32_t, int32_t, float) override {}
    } silent;
    const double t = seconds([&] {
        P = tess::tessfact_light(s.streams, s.counts, G, s.n, s.M, gamma, got, 0.0f, s.all, silent);
    });
    uint64_t digest = 1469598103934665603ull;
    auto mix = [&](const void* data, size_t bytes) {
        const unsigned char* b = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i) digest = (digest ^ b[i]) * 1099511628211ull;
    };
    mix(G.data(), G.size() * sizeof(double));
    mix(P.data(), P.size() * sizeof(int32_t));
    std::printf("%s %.9g %d %016llx\n", tess::activeSimdPathName(), t / std::max(got, 1), got,
                static_cast<unsigned long long>(digest));
    return 0;
}

// One child run on `path`: its line, or "" when it failed.
std::string runChild(const std::string& self, const char* path, const std::string& dir,
                     int32_t rank) {
    const std::string command = "TESS_THREADS=1 TESS_SIMD=" + std::string(path) + " '" + self +
                                "' --engine-child '" + dir + "' " + std::to_string(rank);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    return pclose(pipe) == 0 && read ? line : "";
}

void benchEngine(const Options& o, const std::string& self) {
    const int32_t points = o.quick ? 20000 : 500000;
    const int32_t rank = o.quick ? 10 : 50;
    bench::Folder folder(o.dataDir.empty() ? "" : o.dataDir + "/engine", "tess_bench_simd");
    std::filesystem::create_directories(folder.path);
    tess::writeSampleDescriptors(folder.path.string(), 20, points, 128, 1);
    const std::string row = "out-of-core engine " + std::to_string(points) + " points, rank " +
                            std::to_string(rank) + ", every point cached, 1 thread (s/iteration)";
    std::string digest512, digest2;
    bool ok = true;
    for (int r = 0; r < o.runs && ok; ++r) {
        for (const char* path : {"avx512", "avx2"}) {
            const std::string line = runChild(self, path, folder.path.string(), rank);
            char name[16] = {};
            double perIteration = 0;
            int got = 0;
            char digest[32] = {};
            if (std::sscanf(line.c_str(), "%15s %lf %d %31s", name, &perIteration, &got, digest) !=
                    4 ||
                std::strcmp(name, path) != 0) {
                note(row + ": the child on " + path + " failed");
                ok = false;
                break;
            }
            emit(row, std::strcmp(path, "avx512") == 0 ? "AVX-512" : "AVX2", "s", perIteration);
            (std::strcmp(path, "avx512") == 0 ? digest512 : digest2) = digest;
        }
    }
    target(o, row, "AVX2", 1.6);
    if (ok && digest512 != digest2) note(row + ": RESULTS DIFFER between the paths");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--engine-child") == 0)
        return engineChild(argv[2], std::atoi(argv[3]));
    const Options o = bench::parseOptions(argc, argv, "bench_simd");
    if (!tess::cpuHasAvx512()) {
        note("bench_simd: this processor has no AVX-512; nothing to compare");
        return 0;
    }
    if (o.quick) note("quick run: small sizes, no targets");
    note("instruction-set paths side by side, 1 thread, in one run (the machine may be shared)");
    tess::setThreadCount(1);
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    // BENCH_ONLY (a list of gram, factor, narrow, engine) runs those groups
    // alone (the divider's limits always).
    const char* only = std::getenv("BENCH_ONLY");
    auto runs = [&](const char* group) {
        return !only || !*only || std::string(only).find(group) != std::string::npos;
    };
    const Limits limits = benchDivider(o);
    if (runs("gram")) benchGram(o, limits);
    if (runs("factor")) benchFactor(o, limits);
    if (runs("narrow")) benchNarrowing(o);
    if (length > 0 && runs("engine")) benchEngine(o, self);
    return 0;
}
