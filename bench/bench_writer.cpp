// The result writer (writeResultFile: std::to_chars into a block buffer,
// written under a temporary name and renamed) against std::ofstream with
// `out << v << ' '` per value (the same 6-digit %g format, so the same
// bytes), in MB of file text per second, on:
//   the factor G of an out-of-core run (20,000 SIFT-like points, maximum
//   rank 50: values of every magnitude, exact zeros, subnormals);
//   doubles of random magnitudes and signs, every one with 6 digits;
//   the pivot list P (integers 1..n).
// And the formatting alone on one thread (writeGeneralValues, what the
// writer runs, into a reused buffer against sprintf "%g "), in ns a value, on that G and on
// G-like doubles (magnitudes 1e-6..1, random signs and mantissas, zeros,
// a few short exact decimals).
//
// Usage: bench_writer [--runs R] [--data-dir DIR] [--quick]
//   --data-dir  folder for the files written (else a temporary folder)
//   --quick     smaller data, no targets
//
// Output: BENCH, BENCHTARGET and BENCHNOTE lines (scripts/bench_table.py).
#include <algorithm>
#include <cmath>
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
#include "thread_count.h"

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

std::vector<double> gLike(size_t count) {
    std::mt19937_64 rng(13);
    std::uniform_real_distribution<double> decade(-6.0, 0.0);
    std::uniform_int_distribution<int> kind(0, 99);
    std::vector<double> values(count);
    for (double& v : values) {
        const int k = kind(rng);
        if (k < 5)
            v = 0.0;
        else if (k < 7)
            v = static_cast<double>(rng() % 20000) / 16384.0;  // 1 to 14 digits
        else if (k < 9)
            v = std::round(std::pow(10.0, decade(rng)) * 1e4) / 1e4;  // 0.1234, 0.003 ..
        else
            v = std::pow(10.0, decade(rng));
        if (rng() & 1) v = -v;
    }
    return values;
}

// ns a value that format(out, values, count) takes to write every value
// and a space after each, by runs of 4096 into one reused buffer; text
// receives the bytes.
template <class Format>
double nsPerValue(const std::vector<double>& values, Format format, std::string& text) {
    constexpr size_t kRunValues = 4096;
    std::vector<char> buffer(kRunValues * 32);
    text.clear();
    const double time = seconds([&] {
        for (size_t i = 0; i < values.size(); i += kRunValues) {
            const size_t count = std::min(kRunValues, values.size() - i);
            text.append(buffer.data(), format(buffer.data(), values.data() + i, count));
        }
    });
    return time * 1e9 / static_cast<double>(values.size());
}

void benchFormatting(const bench::Options& o, const std::string& row,
                     const std::vector<double>& values) {
    std::string ours;
    std::string theirs;
    // Scalar code on the calling thread: the row says so.
    const std::string named = row + ", one thread";
    for (int r = 0; r < o.runs; ++r) {
        emit(named, "writeGeneralValues", "ns/value",
             nsPerValue(values, tess::writeGeneralValues, ours));
        emit(named, "snprintf %g", "ns/value",
             nsPerValue(
                 values,
                 [](char* out, const double* v, size_t count) {
                     for (size_t i = 0; i < count; ++i) out += std::sprintf(out, "%g ", v[i]);
                     return out;
                 },
                 theirs));
    }
    if (ours != theirs) note(named + ": THE TEXTS DIFFER");
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class T>
void benchValues(const bench::Options& o, const std::string& dir, const std::string& label,
                 const std::vector<T>& values) {
    // The writer formats on up to threadCount() threads (fewer on a busy
    // machine or for few values): the row names the most.
    const std::string row = label + ", up to " + std::to_string(tess::threadCount()) + " threads";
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
    benchFormatting(o, "formatting alone, G of " + std::to_string(points) + " points x 50", G);
    benchFormatting(o, "formatting alone, " + std::to_string(G.size()) + " G-like doubles",
                    gLike(G.size()));
    std::vector<int32_t> P(static_cast<size_t>(o.quick ? 20000 : 1000000));
    std::iota(P.begin(), P.end(), 1);
    benchValues(o, dir, "result file, P of " + std::to_string(P.size()) + " integers", P);
    return 0;
}
