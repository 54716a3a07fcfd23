// The out-of-core engine, timed on generated SIFT-like descriptor files
// (integers 0 to 255, many 0; 100,000 points in 20 files, 128 values a point):
//   seconds per iteration of tessfact_light (maximum rank 50) with no point
//   cached (every point read and parsed from its file in every iteration)
//   against every point cached (on the path TESS_SIMD chooses; bench_simd
//   compares the paths' iterations side by side);
//   the rate of the kernel column batch: dispatched, AVX-512, AVX2, SSE2 and
//   plain; the same for the byte batch (the points held as bytes);
//   formatLine against a reused std::istringstream on the same lines;
// each engine and kernel figure with gamma 0.5 (nearly every kernel value
// underflows to 0, the case the exp shortcut helps) and with gamma near
// 1 / mean distance (it does not).
//
// Usage: bench_engine [--runs R] [--data-dir DIR] [--quick]
//   --data-dir  folder for the descriptor files (else a temporary folder)
//   --quick     3000 points, maximum rank 10: a smoke run without targets
//
// Output: BENCH, BENCHTARGET and BENCHNOTE lines (scripts/bench_table.py).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "avx2_chi2_single.h"
#include "avx512_chi2_single.h"
#include "bench_folder.h"
#include "bench_report.h"
#include "bench_sample.h"
#include "chi2_single.h"
#include "column_rows.h"
#include "descriptor_files.h"
#include "format_line.h"
#include "point_access.h"
#include "sample_descriptors.h"
#include "simd_dispatch.h"
#include "tessfact_light.h"

namespace {

using bench::emit;
using bench::note;
using bench::Options;
using bench::sameBits;
using bench::seconds;
using bench::target;

// The sample folder read whole, and its lines as text.
struct Sample : bench::SampleFiles {
    std::vector<std::string> lines;
    int64_t bytes = 0;
};

Sample openSample(const std::string& dir, int32_t files) {
    Sample s;
    static_cast<bench::SampleFiles&>(s) = bench::openSampleFiles(dir, files);
    for (const std::string& path : s.paths) {
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            s.bytes += static_cast<int64_t>(line.size()) + 1;
            s.lines.push_back(line);
        }
    }
    return s;
}

// The mean single-precision distance over pairs of points far apart.
double meanDistance(const Sample& s) {
    double sum = 0.0;
    const int32_t pairs = std::min<int32_t>(2000, s.n / 2);
    for (int32_t i = 0; i < pairs; ++i)
        sum +=
            tess::chi2DistanceSingle(s.all.data() + static_cast<int64_t>(i) * s.M,
                                     s.all.data() + static_cast<int64_t>(s.n - 1 - i) * s.M, s.M);
    return pairs > 0 ? sum / pairs : 1.0;
}

struct Factor {
    std::vector<double> G;
    std::vector<int32_t> P;
    int32_t rank = 0;
    double secondsPerIteration = 0.0;
};

Factor factor(Sample& s, const std::vector<double>& cache, float gamma, int32_t maxRank) {
    Factor f;
    f.G.assign(static_cast<size_t>(s.n) * static_cast<size_t>(maxRank), 0.0);
    f.rank = maxRank;
    struct Silent : tess::FactorProgress {
        void iteration(int32_t, int32_t, float) override {}
    } silent;
    const double t = seconds([&] {
        f.P = tess::tessfact_light(s.streams, s.counts, f.G, s.n, s.M, gamma, f.rank, 0.0f, cache,
                                   silent);
    });
    f.secondsPerIteration = f.rank > 0 ? t / f.rank : 0.0;
    return f;
}

std::string gammaLabel(bool underflowing) {
    return underflowing ? "gamma=0.5" : "gamma~1/mean";
}

std::string dispatchedName() {
    return std::string("dispatched (") + tess::activeSimdPathName() + ")";
}

void benchEngine(const Options& o, Sample& s, float gamma, bool underflowing, int32_t maxRank) {
    const std::string size = std::to_string(s.n) + " points in 20 files, M=" + std::to_string(s.M) +
                             ", maxrank " + std::to_string(maxRank) + ", " +
                             gammaLabel(underflowing);
    const std::string ratioRow = "out-of-core iteration, " + size;
    const std::string pathRow = "cached iteration, " + size;
    const std::vector<double> none;
    Factor uncached, cached;
    for (int r = 0; r < o.runs; ++r) {
        uncached = factor(s, none, gamma, maxRank);
        cached = factor(s, s.all, gamma, maxRank);
        emit(ratioRow, "nothing cached", "s", uncached.secondsPerIteration);
        emit(ratioRow, "every point cached", "s", cached.secondsPerIteration);
        emit(pathRow, dispatchedName(), "s", cached.secondsPerIteration);
    }
    // Nothing cached at most 10x the cached time: a speed ratio of 0.1.
    target(o, ratioRow, "every point cached", 0.1);
    if (!sameBits(uncached.G, cached.G) || uncached.P != cached.P)
        note(ratioRow + ": RESULTS DIFFER between the runs");
}

void benchKernelBatch(const Options& o, const Sample& s, float gamma, bool underflowing) {
    const std::string row = "kernel column batch, " + std::to_string(s.n) +
                            " cached points, M=" + std::to_string(s.M) + ", " +
                            gammaLabel(underflowing);
    std::vector<const double*> points(static_cast<size_t>(s.n));
    for (int32_t j = 0; j < s.n; ++j) points[j] = s.all.data() + static_cast<int64_t>(j) * s.M;
    const double* pivot = s.all.data();
    const double terms = static_cast<double>(s.n) * s.M;
    // Batches of 16 as the engine makes them, each call told the next batch.
    constexpr int32_t kBatch = tess::kBatch;
    using Batch = void (*)(const double*, const double* const*, int32_t, int32_t, float, double*,
                           const double* const*, int32_t);
    auto run = [&](Batch batch, std::vector<double>& out) {
        return seconds([&] {
            for (int32_t j = 0; j < s.n; j += kBatch) {
                const int32_t next = std::min(s.n, j + kBatch);
                batch(pivot, points.data() + j, next - j, s.M, gamma, out.data() + j,
                      points.data() + next, std::min(kBatch, s.n - next));
            }
        });
    };
    auto dispatched = [](const double* a, const double* const* p, int32_t c, int32_t m, float g,
                         double* out, const double* const* up, int32_t upCount) {
        tess::chi2KernelBatch(a, p, c, m, g, out, up, upCount);
    };
    auto avx512Batch = [](const double* a, const double* const* p, int32_t c, int32_t m, float g,
                          double* out, const double* const* up, int32_t upCount) {
        tess::avx512::chi2KernelBatch(a, p, c, m, g, out, up, upCount);
    };
    auto avx2Batch = [](const double* a, const double* const* p, int32_t c, int32_t m, float g,
                        double* out, const double* const* up, int32_t upCount) {
        tess::avx2::chi2KernelBatch(a, p, c, m, g, out, up, upCount);
    };
    auto sse2Batch = [](const double* a, const double* const* p, int32_t c, int32_t m, float g,
                        double* out, const double* const*,
                        int32_t) { tess::chi2KernelBatchSse2(a, p, c, m, g, out); };
    auto plainBatch = [](const double* a, const double* const* p, int32_t c, int32_t m, float g,
                         double* out, const double* const*,
                         int32_t) { tess::chi2KernelBatchPlain(a, p, c, m, g, out); };
    std::vector<double> fast(static_cast<size_t>(s.n)), sse2(fast.size()), plain(fast.size());
    std::vector<double> wide(fast.size()), twin(fast.size());
    for (int r = 0; r < o.runs; ++r) {
        emit(row, dispatchedName(), "G terms/s", terms / run(dispatched, fast) * 1e-9);
        if (tess::cpuHasAvx512())
            emit(row, "AVX-512 batch", "G terms/s", terms / run(avx512Batch, wide) * 1e-9);
        if (tess::cpuHasAvx2())
            emit(row, "AVX2 batch", "G terms/s", terms / run(avx2Batch, twin) * 1e-9);
        emit(row, "SSE2 batch", "G terms/s", terms / run(sse2Batch, sse2) * 1e-9);
        emit(row, "plain -O2", "G terms/s", terms / run(plainBatch, plain) * 1e-9);
    }
    if (!sameBits(fast, plain) || !sameBits(sse2, plain) ||
        (tess::cpuHasAvx512() && !sameBits(wide, plain)) ||
        (tess::cpuHasAvx2() && !sameBits(twin, plain)))
        note(row + ": RESULTS DIFFER from the plain loop");
}

// The byte batch (the cache held as bytes, as tessbatch holds SIFT-like
// points) on every path, four pivots taken from the points (a pivot's zero
// features need no division on the vector paths), batches as the engine
// makes them (kByteBatch, 64), and AVX-512 also 16 a call (the engine's batch
// before: two vectors in flight, not eight); the plain path widens each
// batch into scratch first.
void benchByteBatch(const Options& o, const Sample& s, float gamma, bool underflowing) {
    const std::string row = "byte kernel column batch, " + std::to_string(s.n) +
                            " cached points, M=" + std::to_string(s.M) + ", 4 pivots, " +
                            gammaLabel(underflowing);
    const std::vector<uint8_t> bytes(s.all.begin(), s.all.end());  // every value 0..255
    std::vector<const uint8_t*> points(static_cast<size_t>(s.n));
    for (int32_t j = 0; j < s.n; ++j) points[j] = bytes.data() + static_cast<int64_t>(j) * s.M;
    const double terms = 4.0 * s.n * s.M;
    std::vector<double> scratch(static_cast<size_t>(tess::kByteBatch) * s.M);
    enum Variant { Dispatched, Avx512, Avx512By16, Avx2, Plain };
    auto run = [&](Variant v, std::vector<double>& out) {
        const int32_t kBatch = v == Avx512By16 ? 16 : tess::kByteBatch;
        return seconds([&] {
            for (int32_t k = 0; k < 4; ++k) {
                const double* pivot = s.all.data() + static_cast<int64_t>(k) * (s.n / 4) * s.M;
                double* column = out.data() + static_cast<int64_t>(k) * s.n;
                for (int32_t j = 0; j < s.n; j += kBatch) {
                    const int32_t next = std::min(s.n, j + kBatch);
                    const uint8_t* const* up = points.data() + next;
                    const int32_t upCount = std::min(kBatch, s.n - next);
                    if (v == Avx512 || v == Avx512By16)
                        tess::avx512::chi2KernelBatchBytes(pivot, points.data() + j, next - j, s.M,
                                                           gamma, column + j, up, upCount);
                    else if (v == Avx2)
                        tess::avx2::chi2KernelBatchBytes(pivot, points.data() + j, next - j, s.M,
                                                         gamma, column + j, up, upCount);
                    else if (v == Dispatched)
                        tess::chi2KernelBatchBytes(pivot, points.data() + j, next - j, s.M, gamma,
                                                   column + j, scratch.data(), up, upCount);
                    else
                        for (int32_t i = j; i < next; ++i)
                            column[i] = tess::chi2KernelSingle(
                                pivot, s.all.data() + int64_t{i} * s.M, s.M, gamma);
                }
            }
        });
    };
    std::vector<double> fast(4 * static_cast<size_t>(s.n)), wide(fast.size()), twin(fast.size()),
        plain(fast.size()), wide16(fast.size());
    for (int r = 0; r < o.runs; ++r) {
        emit(row, dispatchedName(), "G terms/s", terms / run(Dispatched, fast) * 1e-9);
        if (tess::cpuHasAvx512()) {
            emit(row, "AVX-512 batch", "G terms/s", terms / run(Avx512, wide) * 1e-9);
            emit(row, "AVX-512 batch, 16 a call", "G terms/s",
                 terms / run(Avx512By16, wide16) * 1e-9);
        }
        if (tess::cpuHasAvx2())
            emit(row, "AVX2 batch", "G terms/s", terms / run(Avx2, twin) * 1e-9);
        emit(row, "plain -O2", "G terms/s", terms / run(Plain, plain) * 1e-9);
    }
    if (!sameBits(fast, plain) ||
        (tess::cpuHasAvx512() && (!sameBits(wide, plain) || !sameBits(wide16, plain))) ||
        (tess::cpuHasAvx2() && !sameBits(twin, plain)))
        note(row + ": RESULTS DIFFER from the plain loop");
}

void benchParse(const Options& o, const Sample& s) {
    // The reference is slow: it reads the first lines only, the rate is per byte.
    const size_t referenceLines = std::min<size_t>(s.lines.size(), o.quick ? 3000 : 30000);
    int64_t referenceBytes = 0;
    for (size_t l = 0; l < referenceLines; ++l)
        referenceBytes += static_cast<int64_t>(s.lines[l].size()) + 1;
    const std::string row = "formatLine, " + std::to_string(s.lines.size()) +
                            " SIFT-like lines of " + std::to_string(s.M) + " integers";
    std::vector<double> point(static_cast<size_t>(s.M)), want(point.size());
    std::istringstream stream;
    bool same = true;
    for (int r = 0; r < o.runs; ++r) {
        const double fast = seconds([&] {
            for (const std::string& line : s.lines) tess::formatLine(point.data(), s.M, line);
        });
        const double slow = seconds([&] {
            for (size_t l = 0; l < referenceLines; ++l) {
                stream.clear();
                stream.str(s.lines[l]);
                for (int32_t i = 0; i < s.M; ++i) stream >> want[i];
            }
        });
        tess::formatLine(point.data(), s.M, s.lines[referenceLines - 1]);
        same = same && point == want;
        emit(row, "formatLine", "MB/s", static_cast<double>(s.bytes) / fast * 1e-6);
        emit(row, "reused istringstream", "MB/s",
             static_cast<double>(referenceBytes) / slow * 1e-6);
    }
    target(o, row, "reused istringstream", 10);
    if (!same) note(row + ": VALUES DIFFER from formatted extraction");
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = bench::parseOptions(argc, argv, "bench_engine");
    if (o.quick) note("quick run: small sizes, no targets");
    const int32_t points = o.quick ? 3000 : 100000;
    const int32_t maxRank = o.quick ? 10 : 50;

    bench::Folder folder(o.dataDir, "tess_bench");
    tess::writeSampleDescriptors(folder.path.string(), 20, points, 128, 1);
    Sample s = openSample(folder.path.string(), 20);
    const double mean = meanDistance(s);
    const float gammaMean = static_cast<float>(1.0 / mean);
    char text[200];
    std::snprintf(
        text, sizeof text,
        "out-of-core engine: %.1f MB of descriptor text; mean distance %.4g, gamma~1/mean = %.4g; "
        "target nothing cached at most 10x every point cached, shown as a speed ratio >= 0.1x",
        static_cast<double>(s.bytes) * 1e-6, mean, gammaMean);
    note(text);

    for (const bool underflowing : {true, false}) {
        const float gamma = underflowing ? 0.5f : gammaMean;
        benchEngine(o, s, gamma, underflowing, maxRank);
        benchKernelBatch(o, s, gamma, underflowing);
        benchByteBatch(o, s, gamma, underflowing);
    }
    benchParse(o, s);
    return 0;
}
