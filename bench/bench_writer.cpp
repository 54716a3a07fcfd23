// The result writer (writeResultFile: std::to_chars into a block buffer,
// written under a temporary name and renamed) against std::ofstream with
// `out << v << ' '` per value (the same 6-digit %g format, so the same
// bytes), in MB of file text per second, on:
//   the factor G of an out-of-core run (20,000 SIFT-like points, maximum
//   rank 50: values of every magnitude, exact zeros, subnormals);
//   doubles of random magnitudes and signs, every one with 6 digits;
//   the pivot list P (integers 1..n).
//
// Usage: bench_writer [--runs R] [--data-dir DIR] [--quick]
//   --data-dir  folder for the files written (else a temporary folder)
//   --quick     smaller data, no targets
//
// Output: BENCH, BENCHTARGET and BENCHNOTE lines (scripts/bench_table.py).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "bench_report.h"
#include "descriptor_files.h"
#include "point_access.h"
#include "result_files.h"
#include "sample_descriptors.h"
#include "tessfact_light.h"

namespace {

using bench::emit;
using bench::note;
using bench::seconds;

// G of a factorisation of generated descriptor files, every point cached.
std::vector<double> engineFactor(const std::string& dir, int32_t points, int32_t rank) {
    tess::writeSampleDescriptors(dir, 20, points, 128, 2);
    std::vector<std::string> paths;
    char name[32];
    for (int f = 1; f <= 20; ++f) {
        std::snprintf(name, sizeof name, "/img%03d_sift_data", f);
        paths.push_back(dir + name);
    }
    tess::NoLines quiet;
    tess::StreamList streams = tess::openFiles(paths, quiet);
    int32_t M = 0;
    const std::vector<int32_t> counts = tess::countLines(streams, M, quiet);
    const int32_t n = std::accumulate(counts.begin(), counts.end(), 0);
    const std::vector<double> cache = tess::fillCache(streams, counts, M, n, quiet);
    std::vector<double> G(static_cast<size_t>(n) * rank, 0.0);
    struct Silent : tess::FactorProgress {
        void iteration(int32_t, int32_t, float) override {}
    } silent;
    tess::tessfact_light(streams, counts, G, n, M, 0.5f, rank, 0.0f, cache, silent);
    for (const std::string& path : paths) std::filesystem::remove(path);
    return G;
}

std::vector<double> randomMagnitudes(size_t count) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::vector<double> values(count);
    for (double& v : values)
        v = (rng() & 1 ? -1 : 1) * mantissa(rng) * std::pow(10.0, exponent(rng));
    return values;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class T>
void benchValues(const bench::Options& o, const std::string& dir, const std::string& row,
                 const std::vector<T>& values) {
    const std::string ours = dir + "/written_by_writer";
    const std::string theirs = dir + "/written_by_ostream";
    for (int r = 0; r < o.runs; ++r) {
        const double fast = seconds([&] { tess::writeResultFile(ours, values); });
        const double slow = seconds([&] {
            std::ofstream out(theirs, std::ios::binary | std::ios::trunc);
            for (const T v : values) out << v << ' ';
        });
        const double megabytes = static_cast<double>(std::filesystem::file_size(ours)) * 1e-6;
        emit(row, "result writer", "MB/s", megabytes / fast);
        emit(row, "ostream <<", "MB/s", megabytes / slow);
    }
    bench::target(o, row, "ostream <<", 5);
    if (fileText(ours) != fileText(theirs)) note(row + ": THE FILES DIFFER");
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options o = bench::parseOptions(argc, argv, "bench_writer");
    if (o.quick) note("quick run: small sizes, no targets");
    bench::Folder folder(o.dataDir, "tess_writer");
    const std::string dir = folder.path.string();

    const int32_t points = o.quick ? 2000 : 20000;
    const std::vector<double> G = engineFactor(dir, points, 50);
    benchValues(o, dir, "result file, G of " + std::to_string(points) + " points x 50", G);
    const std::vector<double> random = randomMagnitudes(G.size());
    benchValues(o, dir,
                "result file, " + std::to_string(random.size()) + " doubles of random magnitude",
                random);
    std::vector<int32_t> P(static_cast<size_t>(o.quick ? 20000 : 1000000));
    std::iota(P.begin(), P.end(), 1);
    benchValues(o, dir, "result file, P of " + std::to_string(P.size()) + " integers", P);
    return 0;
}
