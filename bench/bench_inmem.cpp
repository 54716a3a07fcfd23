// In-memory kernels, timed on SIFT-like data (integers 0 to 255, many 0):
//   the Gram matrix, N = 4000, M = 128, dispatched entry against the plain
//   loop;
//   the factorisation with each kernel, N = 10000, M = 128, maxrank 100,
//   tolerance 0, dispatched entry against the plain loop;
// each with gamma 0.5 (nearly every kernel value underflows to 0, the case
// the exp shortcut helps) and with gamma = 1 / mean distance (it does not).
//
// Usage: bench_inmem [--runs R] [--data-dir DIR] [--quick]
//   --data-dir  also writes the data sets (raw doubles, point-major) and
//               DIR/cases.tsv describing them, for the reference programs
//               (bench/reference_inmem.py) to time the same work
//   --quick     small sizes, for a smoke run
//
// Output: one line per timed run, in the form that scripts/bench_table.py
// turns into the table:
//   BENCH <tab> row <tab> variant <tab> unit <tab> value
// plus BENCHTARGET and BENCHNOTE lines (see scripts/bench_table.py).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_points.h"
#include "bench_report.h"
#include "distances.h"
#include "gram.h"
#include "icd.h"
#include "kernel_functions.h"
#include "simd_dispatch.h"

namespace {

using bench::emit;
using bench::note;
using bench::Options;
using bench::Points;
using bench::sameBits;
using bench::seconds;
using bench::siftLike;
using bench::target;

// Points lie one after another, m values each, so point 3 of 128-value points begins at X[384].
// The 64-bit index makes the product 64-bit too. The pointer is into P.X and holds only while that
// vector is alive and unresized.
const double* point(const Points& P, int64_t i) {
    return P.X.data() + i * P.m;
}

// Mean distance over pairs of consecutive points, of features [f0, f1).
template <class Distance>
double meanDistance(const Points& P, Distance distance, int32_t f0, int32_t f1) {
    double sum = 0.0;
    // Samples at most 2000 neighbouring pairs, so only the first 2001 points count. A single point
    // gives 0 pairs, and the fallback of 1.0 below then keeps the callers' 1 / mean finite.
    int32_t pairs = std::min<int32_t>(P.n - 1, 2000);
    for (int32_t i = 0; i < pairs; ++i)
        sum += distance(point(P, i) + f0, point(P, i + 1) + f0, f1 - f0);
    return pairs > 0 ? sum / pairs : 1.0;
}

// Writes the bare doubles in the machine's byte order with no header; a reader takes m and n from
// the cases.tsv line that names the file.
void saveData(const Options& o, const Points& P, const std::string& file) {
    std::ofstream out(o.dataDir + "/" + file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(P.X.data()),
              static_cast<std::streamsize>(P.X.size() * sizeof(double)));
    // Catches a failed open as well, since writing to a stream that did not open leaves it in a
    // failed state.
    if (!out) {
        std::fprintf(stderr, "bench_inmem: cannot write %s/%s\n", o.dataDir.c_str(), file.c_str());
        std::exit(1);
    }
}

// cases.tsv: row, kernel, data file, m, n, gamma (%a), maxrank, split
void saveCase(const Options& o, const std::string& row, const char* kernel, const std::string& file,
              const Points& P, double gamma, int32_t maxrank, int32_t split) {
    // Callers need not check for a data folder: without one, no case is recorded.
    if (o.dataDir.empty()) return;
    // Append mode gathers the lines of successive calls in one file, which is why main removes the
    // file of an earlier run first.
    std::ofstream out(o.dataDir + "/cases.tsv", std::ios::app);
    char g[64];
    // Hexadecimal floating point reads back as exactly the same double, so another program can
    // compute with the identical gamma; a short decimal such as that of 1 / mean could be rounded.
    std::snprintf(g, sizeof g, "%a", gamma);
    out << row << '\t' << kernel << '\t' << file << '\t' << P.m << '\t' << P.n << '\t' << g << '\t'
        << maxrank << '\t' << split << '\n';
}

// The 0.5 is only text here: it must agree with the gamma benchGram picks and with the first
// kernel main passes to each benchFactor call.
std::string gammaLabel(bool underflowing) {
    return underflowing ? "gamma=0.5" : "gamma=1/mean";
}

// The static string keeps the returned pointer valid after the call; it is built once, so the path
// name is the one active at the first call.
const char* subjectSuffix() {
    static const std::string suffix = std::string(" (") + tess::activeSimdPathName() + " path)";
    return suffix.c_str();
}

void benchGram(const Options& o, const Points& P, const std::string& file) {
    const double mean = meanDistance(P, tess::chi2Distance<double, double>, 0, P.m);
    // Each of the N(N-1)/2 distinct pairs costs M feature terms: N=4000, M=128 gives 7,998,000
    // pairs and about 1.02e9 terms, so a run of 0.5 s is reported as about 2.05 G terms/s.
    const double terms = 0.5 * P.n * (P.n - 1.0) * P.m;
    // N x N doubles, 128 MB for N=4000, and the same again for the plain result. Both are
    // allocated here, outside the timed calls.
    std::vector<double> K(static_cast<size_t>(P.n) * static_cast<size_t>(P.n));
    std::vector<double> Kplain(K.size());
    for (bool underflowing : {true, false}) {
        const double gamma = underflowing ? 0.5 : 1.0 / mean;
        const std::string size = "N=" + std::to_string(P.n) + " M=" + std::to_string(P.m) + " ";
        const std::string row = "tessgram " + size + gammaLabel(underflowing);
        const std::string rate = row + ", rate";
        const std::string subject = std::string("tessgram") + subjectSuffix();
        saveCase(o, row, "gram", file, P, gamma, 0, 0);
        for (int r = 0; r < o.runs; ++r) {
            const double fast =
                seconds([&] { tess::gramMatrix(P.X.data(), P.m, P.n, gamma, K.data()); });
            const double plain =
                seconds([&] { tess::gramMatrixPlain(P.X.data(), P.m, P.n, gamma, Kplain.data()); });
            // The subject is emitted before the plain loop because target() applies to a row's
            // first variant.
            emit(row, subject, "s", fast);
            emit(row, "plain -O2", "s", plain);
            emit(rate, subject, "G terms/s", terms / fast * 1e-9);
            emit(rate, "plain -O2", "G terms/s", terms / plain * 1e-9);
        }
        target(o, row, "sklearn chi2_kernel", 12);
        target(o, rate, "=", 2.2);
        // Compares the matrices left by the last run. A mismatch adds a note but does not stop the
        // benchmark or change its exit status.
        if (!sameBits(K, Kplain)) note(row + ": RESULTS DIFFER from the plain loop");
    }
}

// Times one kernel type at both gammas. The kernels come ready made because each type has its own
// fields; all must have gamma, which goes into the saved case.
template <class Kernel>
void benchFactor(const Options& o, const char* name, const char* kernelName, const Points& P,
                 const std::string& file, const Kernel& kernelAt05, const Kernel& kernelAtMean,
                 int32_t maxrank) {
    std::vector<double> G(static_cast<size_t>(P.n) * static_cast<size_t>(maxrank));
    std::vector<double> Gplain(G.size());
    std::vector<int32_t> order(static_cast<size_t>(P.n)), orderPlain(order.size());
    for (bool underflowing : {true, false}) {
        const Kernel& kernel = underflowing ? kernelAt05 : kernelAtMean;
        const std::string row =
            std::string(name) + " N=" + std::to_string(P.n) + " M=" + std::to_string(P.m) +
            " maxrank=" + std::to_string(maxrank) + " " + gammaLabel(underflowing);
        const std::string subject = std::string(name) + subjectSuffix();
        int32_t split = 0;
        // The branch is compiled only for PairKernel, so other kernel types need no split member
        // and record 0.
        if constexpr (std::is_same_v<Kernel, tess::PairKernel>) split = kernel.split;
        saveCase(o, row, kernelName, file, P, kernel.gamma, maxrank, split);
        tess::IcdResult fastResult, plainResult;
        for (int r = 0; r < o.runs; ++r) {
            // Both factors restart from zeros, outside the timers, because sameBits later compares
            // the whole buffers: an entry that a run leaves unwritten must not hold values from an
            // earlier run or gamma.
            std::fill(G.begin(), G.end(), 0.0);
            std::fill(Gplain.begin(), Gplain.end(), 0.0);
            const double fast = seconds([&] {
                fastResult =
                    tess::icdFactor(kernel, P.X.data(), P.n, 0.0, maxrank, G.data(), order.data());
            });
            const double plain = seconds([&] {
                plainResult = tess::icdFactorPlain(kernel, P.X.data(), P.n, 0.0, maxrank,
                                                   Gplain.data(), orderPlain.data());
            });
            emit(row, subject, "s", fast);
            emit(row, "plain -O2", "s", plain);
        }
        target(o, row, "plain -O2", 3);
        target(o, row, "numpy ICD", 12);
        // Equal factors are not enough: the point order and the rank reached must agree too.
        if (!sameBits(G, Gplain) || order != orderPlain || fastResult.rank != plainResult.rank)
            note(row + ": RESULTS DIFFER from the plain loop");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = bench::parseOptions(argc, argv, "bench_inmem");
    if (o.quick) note("quick run: small sizes, no targets");
    // Must come before the first saveCase, which appends. A missing file is no problem, as the
    // result is ignored.
    if (!o.dataDir.empty()) std::remove((o.dataDir + "/cases.tsv").c_str());
    // Names the processor's abilities and the path taken separately, since TESS_SIMD can make them
    // differ.
    note(std::string("in-memory kernels: ") +
         (tess::cpuHasAvx512() ? "processor has AVX-512"
          : tess::cpuHasAvx2() ? "processor has AVX2"
                               : "processor without AVX2") +
         ", " + tess::activeSimdPathName() + " path taken (TESS_SIMD chooses)" +
         "; results compared bit for bit with the plain loop in every row");

    const int32_t m = 128;
    const Points gramData = siftLike(m, o.quick ? 600 : 4000, 1);
    if (!o.dataDir.empty()) saveData(o, gramData, "gram.f64");
    benchGram(o, gramData, "gram.f64");

    const int32_t maxrank = o.quick ? 20 : 100;
    // One data set serves all three kernels; its fixed seed repeats the same points in every run.
    const Points icdData = siftLike(m, o.quick ? 1500 : 10000, 2);
    if (!o.dataDir.empty()) saveData(o, icdData, "icd.f64");
    // Each kernel gets the mean of its own distance, because squared differences are on a much
    // larger scale than chi-square terms and a shared gamma would not suit both.
    const double chi2Mean = meanDistance(icdData, tess::chi2Distance<double, double>, 0, m);
    const double rbfMean = meanDistance(icdData, tess::squaredDistance<double, double>, 0, m);
    const int32_t split = m / 2;
    // Averages the mean distances of features 0 to 63 and 64 to 127, so block means of 1000 and
    // 3000 would give 2000 and a gamma of 0.0005.
    const double blockMean =
        0.5 * (meanDistance(icdData, tess::chi2Distance<double, double>, 0, split) +
               meanDistance(icdData, tess::chi2Distance<double, double>, split, m));
    benchFactor(o, "tessfact", "chi2", icdData, "icd.f64", tess::Chi2Kernel{0.5, m},
                tess::Chi2Kernel{1.0 / chi2Mean, m}, maxrank);
    benchFactor(o, "tessrbf", "rbf", icdData, "icd.f64", tess::RbfKernel{0.5, m},
                tess::RbfKernel{1.0 / rbfMean, m}, maxrank);
    benchFactor(o, "tesspair", "pair", icdData, "icd.f64", tess::PairKernel{0.5, m, split},
                tess::PairKernel{1.0 / blockMean, m, split}, maxrank);
    return 0;
}
