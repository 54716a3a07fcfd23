// The engine's faster paths (the SSE2, AVX2 and AVX-512 kernel batches, the
// AVX2 and AVX-512 column updates and byte widenings, and whatever the
// dispatch picks on the path TESS_SIMD chooses: ctest runs these once per
// path) against their plain twins, bit for bit, on data built to break
// them: counts and sizes that are not multiples of the lane count, zero-sum
// feature pairs, negative values, ties, NaN and infinite features, values
// that give -0.0 and subnormals, exp arguments around -745 to -746.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "avx2_chi2_single.h"
#include "avx2_column_update.h"
#include "avx512_chi2_single.h"
#include "avx512_column_update.h"
#include "byte_widening.h"
#include "chi2_single.h"
#include "column_rows.h"
#include "column_update.h"
#include "engine_fixture.h"
#include "icd_oracle.h"
#include "same_bits.h"
#include "simd_dispatch.h"

namespace tess::test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The NaN that invalid operations (inf - inf, 0 / 0, inf / inf) give: the
// only one that can arise from descriptor files, whose numbers are finite.
constexpr double kDefaultNaN = -kNaN;

enum class Path { Sse2, Avx2, Avx512, Dispatched };

std::string pathName(const ::testing::TestParamInfo<Path>& info) {
    switch (info.param) {
        case Path::Sse2:
            return "Sse2";
        case Path::Avx2:
            return "Avx2";
        case Path::Dispatched:
            return "Dispatched";
        case Path::Avx512:
            return "Avx512";
    }
    return "Unknown";
}

class EnginePath : public ::testing::TestWithParam<Path> {
  protected:
    void SetUp() override {
        if (GetParam() == Path::Avx2 && !cpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
        if (GetParam() == Path::Avx512 && !cpuHasAvx512())
            GTEST_SKIP() << "no AVX-512 on this processor";
    }
};

// The bits of a value, NaN payloads and signs included.
uint64_t bits(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// The bits, except that every NaN counts as one value: where two different
// NaNs meet in an addition, which one is passed on follows the operand order
// the compiler chose, in the plain loop as in the vector one.
uint64_t bitsAnyNaN(double v) {
    return std::isnan(v) ? bits(kDefaultNaN) : bits(v);
}

// ---------------------------------------------------------------------------
// Kernel batch

void batch(Path path, const double* pivot, const double* const* points, int32_t count, int32_t m,
           float gamma, double* out) {
    switch (path) {
        case Path::Sse2:
            chi2KernelBatchSse2(pivot, points, count, m, gamma, out);
            break;
        case Path::Avx2:
            avx2::chi2KernelBatch(pivot, points, count, m, gamma, out);
            break;
        case Path::Avx512:
            avx512::chi2KernelBatch(pivot, points, count, m, gamma, out);
            break;
        default:
            chi2KernelBatch(pivot, points, count, m, gamma, out);
            break;
    }
}

// The points of a batch test, and the batch counts taken from them: every
// count up to 40, then around the multiples of the AVX-512 batch's vectors
// (8 points) and of its whole block (64 points, the engine's kByteBatch), so
// that every tail follows zero, one and two full blocks.
constexpr int32_t kBatchPoints = 130;

std::vector<int32_t> batchCounts() {
    std::vector<int32_t> counts(41);
    for (int32_t c = 0; c <= 40; ++c) counts[static_cast<size_t>(c)] = c;
    for (const int32_t c : {47, 48, 55, 56, 63, 64, 65, 71, 72, 97, 127, 128, 129, 130})
        counts.push_back(c);
    return counts;
}

// A pivot and kBatchPoints points of m values each, with the pointers in a
// shuffled order (the engine's batches point anywhere into the cache and
// buffers).
struct BatchData {
    std::vector<double> pivot;
    std::vector<std::vector<double>> points;
    std::vector<const double*> pointers;
};

// Values drawn from a pool: a value of the pool, its negation, or (when
// pairs is set) the negation of the pivot's feature, which makes a zero-sum
// pair with it.
BatchData makeBatchData(int32_t m, const std::vector<double>& pool, bool pairs, uint64_t seed) {
    std::mt19937_64 rng(seed);
    auto draw = [&] { return pool[rng() % pool.size()]; };
    BatchData data;
    data.pivot.resize(static_cast<size_t>(m));
    for (double& v : data.pivot) v = draw();
    data.points.assign(kBatchPoints, std::vector<double>(static_cast<size_t>(m)));
    for (std::vector<double>& p : data.points) {
        for (int32_t f = 0; f < m; ++f) {
            const uint64_t r = rng() % 8;
            p[f] = pairs && r == 0 ? -data.pivot[f] : r == 1 ? data.pivot[f] : draw();
        }
    }
    data.points[3] = data.pivot;  // ties: distance 0, kernel exactly 1.0
    data.points[11] = data.pivot;
    for (const std::vector<double>& p : data.points) data.pointers.push_back(p.data());
    std::shuffle(data.pointers.begin(), data.pointers.end(), rng);
    return data;
}

void expectBatchMatchesPlain(Path path, const BatchData& data, int32_t m, float gamma, bool anyNaN,
                             const std::string& what) {
    const auto key = anyNaN ? bitsAnyNaN : bits;
    for (const int32_t count : batchCounts()) {
        std::vector<double> fast(static_cast<size_t>(count) + 1, -7.0), plain(fast);
        batch(path, data.pivot.data(), data.pointers.data(), count, m, gamma, fast.data());
        chi2KernelBatchPlain(data.pivot.data(), data.pointers.data(), count, m, gamma,
                             plain.data());
        for (int32_t j = 0; j <= count; ++j)  // out[count] must stay untouched
            ASSERT_EQ(key(fast[j]), key(plain[j]))
                << what << ", m " << m << ", count " << count << ", j " << j << ": " << fast[j]
                << " vs " << plain[j];
    }
}

TEST_P(EnginePath, KernelBatchMatchesPlain) {
    struct Case {
        const char* name;
        std::vector<double> pool;
        bool pairs;
        std::vector<float> gammas;
        bool anyNaN = false;
    };
    std::vector<double> sift;
    for (int v = 0; v < 256; v += 3) sift.push_back(v);
    sift.insert(sift.end(), 40, 0.0);  // many zeros
    const std::vector<Case> cases = {
        // Integers 0..255, most features 0: with gamma 0.5 nearly every
        // value underflows, with 1/400 (near 1 / mean distance) none does.
        {"SIFT-like", sift, false, {0.5f, 1.0f / 400.0f}},
        {"zero-sum pairs", {0.0, -0.0, 1.0, -1.0, 3.0, -3.0, 0.5}, true, {0.5f, 0.01f}},
        {"negative values", {-1.5, -200.0, -0.25, 7.0, -1e-3, 2.0}, true, {0.5f, 1e-3f}},
        {"NaN and infinities",
         {kDefaultNaN, kInf, -kInf, 1.0, 0.0, -2.0, 1e300},
         true,
         {0.5f, 0.0f}},
        {"other NaNs", {kNaN, -kNaN, std::nan("7"), kInf, 1.0, 0.0}, true, {0.5f}, true},
        // Terms of about 1e-42 keep the distance subnormal in single
        // precision; 1e-170 squared underflows in double.
        {"tiny values", {1e-42, 3e-44, 0.0, 1e-170, 2.5e-320, -1e-42, 1e-38}, true, {0.5f, 1e30f}},
        // Distances beyond the single-precision range become infinite.
        {"huge values", {1e20, 3e19, 0.0, 1e200, -5e19, 2e-5}, true, {0.5f, 0.0f, 1e-30f}},
        {"negative gamma", {0.0, 1.0, 2.0, 5.0, 0.125}, false, {-0.5f, -100.0f}},
    };
    for (const Case& c : cases) {
        for (const int32_t m : {1, 3, 5, 7, 128, 129}) {
            const BatchData data =
                makeBatchData(m, c.pool, c.pairs, static_cast<uint64_t>(m) * 31 + 5);
            for (const float gamma : c.gammas)
                expectBatchMatchesPlain(GetParam(), data, m, gamma, c.anyNaN,
                                        std::string(c.name) + ", gamma " + std::to_string(gamma));
        }
    }
}

// The batch of byte points on each path against the plain batch of the same
// points as doubles. The pivot need not be bytes (a point of the files or of
// another rank): pools with negative, -0.0, fractional and huge values too.
// A pivot's zero features take the vector paths' shortcut (no division):
// the all-zero pivots and the pools mostly of zeros put it beside divided
// features, with point values 0 and 255 in the same lanes.
TEST_P(EnginePath, ByteBatchMatchesPlain) {
    const std::vector<std::vector<double>> pivotPools = {
        {0.0, 0.0, 0.0, 1.0, 7.0, 128.0, 254.0, 255.0},
        {-0.0, -1.0, -255.0, 0.5, 1e300, -3.0, 0.0, 255.0},
        {0.0},
        {-0.0, 0.0},
        {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 255.0, -0.0, 1.0},
    };
    std::mt19937_64 rng(41);
    for (const std::vector<double>& pool : pivotPools) {
        for (const int32_t m : {1, 3, 4, 5, 7, 8, 16, 33, 64, 128, 129}) {
            std::vector<double> pivot(static_cast<size_t>(m));
            for (double& v : pivot) v = pool[rng() % pool.size()];
            std::vector<std::vector<uint8_t>> points(kBatchPoints,
                                                     std::vector<uint8_t>(static_cast<size_t>(m)));
            for (std::vector<uint8_t>& p : points)
                for (int32_t f = 0; f < m; ++f) {
                    // Many zeros and 255s, some of the pivot's own values.
                    const uint64_t r = rng() % 5;
                    const double own = pivot[static_cast<size_t>(f)];
                    p[static_cast<size_t>(f)] =
                        r == 0   ? 0
                        : r == 4 ? 255
                        : r == 1 && own >= 0.0 && own <= 255.0 && own == std::floor(own)
                            ? static_cast<uint8_t>(own)
                            : static_cast<uint8_t>(rng() % 256);
                }
            std::vector<const uint8_t*> bytes;
            std::vector<std::vector<double>> wide;
            for (const std::vector<uint8_t>& p : points) {
                bytes.push_back(p.data());
                wide.emplace_back(p.begin(), p.end());
            }
            std::vector<const double*> widePointers;
            for (const std::vector<double>& w : wide) widePointers.push_back(w.data());
            std::vector<double> scratch(kBatchPoints * static_cast<size_t>(m));
            for (const float gamma : {0.5f, 1.0f / 3000.0f}) {
                for (const int32_t count : batchCounts()) {
                    std::vector<double> fast(static_cast<size_t>(count) + 1, -7.0), plain(fast);
                    // The points after the batch are the ones fetched ahead.
                    const int32_t ahead = std::min<int32_t>(kByteBatch, kBatchPoints - count);
                    const uint8_t* const* next = ahead > 0 ? bytes.data() + count : nullptr;
                    switch (GetParam()) {
                        case Path::Avx2:
                            avx2::chi2KernelBatchBytes(pivot.data(), bytes.data(), count, m, gamma,
                                                       fast.data(), next, ahead);
                            break;
                        case Path::Avx512:
                            avx512::chi2KernelBatchBytes(pivot.data(), bytes.data(), count, m,
                                                         gamma, fast.data(), next, ahead);
                            break;
                        default:
                            chi2KernelBatchBytes(pivot.data(), bytes.data(), count, m, gamma,
                                                 fast.data(), scratch.data(), next, ahead);
                            break;
                    }
                    chi2KernelBatchPlain(pivot.data(), widePointers.data(), count, m, gamma,
                                         plain.data());
                    for (int32_t j = 0; j <= count; ++j)
                        ASSERT_EQ(bits(fast[j]), bits(plain[j]))
                            << "m " << m << ", count " << count << ", j " << j << ", gamma "
                            << gamma << ": " << fast[j] << " vs " << plain[j];
                }
            }
        }
    }
}

// With one feature, pivot 0 and point b > 0 the distance is b rounded to
// single, so with gamma 1 the argument of exp is -b: these points put it on
// both sides of -746 (where the faster paths skip exp), around the last
// subnormal result near -745.13, and in the subnormal range, the lanes of a
// vector mixing them.
TEST_P(EnginePath, KernelBatchAroundTheUnderflowLimit) {
    std::vector<double> b = {744.0, 744.5,    745.0, 745.13,    745.1332, 745.133219, 745.2,
                             745.5, 745.9999, 746.0, 746.00006, 746.5,    747.0,      1000.0,
                             708.0, 720.25,   740.0, 0.0,       1e30,     kInf,       kNaN};
    b.push_back(std::nextafter(746.0f, 745.0f));
    b.push_back(std::nextafter(746.0f, 747.0f));
    b.push_back(std::nextafter(745.13321f, 746.0f));
    std::vector<std::vector<double>> points;
    for (const double v : b) points.push_back({v});
    for (const uint64_t seed : {1u, 2u, 3u}) {
        std::mt19937_64 rng(seed);
        std::shuffle(points.begin(), points.end(), rng);
        std::vector<const double*> pointers;
        for (const auto& p : points) pointers.push_back(p.data());
        const double pivot = 0.0;
        const int32_t count = static_cast<int32_t>(pointers.size());
        std::vector<double> fast(static_cast<size_t>(count)), plain(fast);
        for (const float gamma : {1.0f, 0.999999f, 1.000001f}) {
            batch(GetParam(), &pivot, pointers.data(), count, 1, gamma, fast.data());
            chi2KernelBatchPlain(&pivot, pointers.data(), count, 1, gamma, plain.data());
            for (int32_t j = 0; j < count; ++j)
                EXPECT_EQ(bits(fast[j]), bits(plain[j]))
                    << "b " << pointers[j][0] << " gamma " << gamma;
        }
    }
    // The limit itself: the plain kernel gives subnormals above it and +0.0
    // from there on, so skipping exp below -746 changes nothing.
    EXPECT_GT(chi2KernelOfDistance(745.0f, 1.0f), 0.0);
    EXPECT_LT(chi2KernelOfDistance(745.0f, 1.0f), std::numeric_limits<double>::min());
    EXPECT_EQ(bits(chi2KernelOfDistance(746.0f, 1.0f)), bits(0.0));
    EXPECT_EQ(bits(chi2KernelOfDistanceShortcut(745.0f, 1.0f)),
              bits(chi2KernelOfDistance(745.0f, 1.0f)));
}

// ---------------------------------------------------------------------------
// Column update

void update(Path path, double* G, int64_t n, int32_t k, int32_t from, int32_t begin, int32_t end,
            double* residual) {
    if (path == Path::Avx2)
        avx2::updateColumn(G, n, k, from, begin, end, residual);
    else if (path == Path::Avx512)
        avx512::updateColumn(G, n, k, from, begin, end, residual);
    else
        updateColumn(G, n, k, from, begin, end, residual);
}

// Entries that break the update: signed zeros, subnormals, products and
// squares that underflow in double or round to subnormals or -0.0 in single,
// squares that overflow, NaN and infinities; with otherNaNs, NaNs of other
// signs and payloads too.
double specialEntry(std::mt19937_64& rng, bool otherNaNs) {
    static const double pool[] = {0.0,    -0.0,    4.9e-324,   -4.9e-324, 1e-310, -2e-308,
                                  1e-170, -3e-165, 1e-20,      -1e-21,    3e-23,  1e-40,
                                  1e154,  -2e160,  kInf,       -kInf,     1.0,    -1.0,
                                  0.5,    1e-8,    kDefaultNaN};
    static const double nans[] = {kNaN, std::nan("5"), -std::nan("9")};
    if (otherNaNs && rng() % 4 == 0) return nans[rng() % 3];
    return pool[rng() % (sizeof pool / sizeof pool[0])];
}

struct UpdateCase {
    int32_t n;
    int32_t k;
    int32_t begin;
    int32_t end;
    int32_t from = 0;  // the first column eliminated
};

TEST_P(EnginePath, ColumnUpdateMatchesPlain) {
    std::vector<UpdateCase> cases;
    for (const int32_t k : {0, 1, 2, 3, 4, 5, 7, 8, 13})
        for (const int32_t rows : {0, 1, 3, 5, 7, 8, 9, 16, 33})
            for (const int32_t skip : {0, 1, 2})
                for (const int32_t from : {0, k / 2, k})
                    if (from == 0 || rows == 9)
                        cases.push_back(
                            {k + 1 + skip + rows + 2, k, k + 1 + skip, k + 1 + skip + rows, from});
    cases.push_back({1500, 6, 7, 1500});  // row blocks of the vector path and a tail
    cases.push_back({1200, 11, 12, 1027});
    cases.push_back({1200, 11, 12, 1027, 3});
    uint64_t seed = 1;
    for (const UpdateCase& c : cases) {
        for (const int kind : {0, 1, 2}) {  // plain values, special ones, other NaNs as well
            const bool special = kind > 0;
            const auto key = kind == 2 ? bitsAnyNaN : bits;
            std::mt19937_64 rng(seed++);
            std::uniform_real_distribution<double> uniform(-1.0, 1.0);
            std::vector<double> G(static_cast<size_t>(c.n) * (c.k + 2));
            for (double& v : G)
                v = special && rng() % 3 == 0 ? specialEntry(rng, kind == 2) : uniform(rng);
            // A pivot entry as the engine makes it (a square root), or a tiny
            // or special one.
            double& gkk = G[static_cast<size_t>(c.k) * c.n + c.k];
            gkk = special ? (rng() % 2 ? 1e-300 : specialEntry(rng, kind == 2))
                          : 0.5 + std::fabs(uniform(rng));
            std::vector<double> residual(static_cast<size_t>(c.n));
            for (double& v : residual) v = uniform(rng);
            std::vector<double> wantG = G, wantResidual = residual;
            update(GetParam(), G.data(), c.n, c.k, c.from, c.begin, c.end, residual.data());
            updateColumnPlain(wantG.data(), c.n, c.k, c.from, c.begin, c.end, wantResidual.data());
            const std::string what = "n " + std::to_string(c.n) + " k " + std::to_string(c.k) +
                                     " from " + std::to_string(c.from) + " rows [" +
                                     std::to_string(c.begin) + ", " + std::to_string(c.end) +
                                     "), data kind " + std::to_string(kind);
            for (size_t i = 0; i < G.size(); ++i)
                ASSERT_EQ(key(G[i]), key(wantG[i])) << what << ", entry " << i;
            for (size_t i = 0; i < residual.size(); ++i)
                ASSERT_EQ(key(residual[i]), key(wantResidual[i])) << what << ", residual " << i;
        }
    }
}

// The update's rounding, on one step k = 1 over rows 2..8: each residual
// term is rounded to single, so 1 less (2^-15)^2 stays 1.0; and 1 less 1.0
// is +0.0, less a square below half the smallest single subnormal -0.0
// (the carried residual loses the last term).
TEST_P(EnginePath, ColumnUpdateRoundsResidualsToSingle) {
    const int32_t n = 9;
    std::vector<double> G(static_cast<size_t>(n) * 2, 0.0);
    for (int32_t i = 2; i < n; ++i) {
        G[i] = i == 4 ? 1.0 : 0x1p-15;  // column 0; G(1, 0) = 0
        G[n + i] = 1e-30;               // the kernel values of column 1
    }
    G[n + 1] = 2.0;  // G(1, 1)
    // The residuals after column 0, which the update carries: 1 less 1.0 at
    // row 4, 1 less (2^-15)^2 (rounded to 1.0) elsewhere.
    std::vector<double> residual(static_cast<size_t>(n), 5.0);
    for (int32_t i = 2; i < n; ++i) residual[i] = i == 4 ? 0.0 : 1.0;
    update(GetParam(), G.data(), n, 1, 0, 2, n, residual.data());
    for (int32_t i = 2; i < n; ++i) {
        EXPECT_EQ(G[n + i], 5e-31) << i;
        EXPECT_EQ(bits(residual[i]), bits(i == 4 ? -0.0 : 1.0)) << i;
    }
    EXPECT_EQ(residual[1], 5.0);  // rows outside [begin, end) untouched
}

void sweep(Path path, const double* G, int64_t n, int32_t to, const SweptColumn* columns,
           int32_t count, int32_t begin, int32_t end) {
    if (path == Path::Avx2)
        avx2::sweepColumns(G, n, to, columns, count, begin, end);
    else if (path == Path::Avx512)
        avx512::sweepColumns(G, n, to, columns, count, begin, end);
    else
        sweepColumns(G, n, to, columns, count, begin, end);
}

// The sweep against its plain loops, bit for bit: stored columns starting
// at different columns (some with nothing left to take), row ranges with
// every tail and past the row and column blocks, plain and special values.
TEST_P(EnginePath, SweepMatchesPlain) {
    struct SweepCase {
        int32_t n, to, begin, end;
        std::vector<int32_t> from;  // a swept column's first column each
    };
    std::vector<SweepCase> cases;
    for (const int32_t rows : {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 33, 40})
        cases.push_back({rows + 5, 5, 2, rows + 2, {0, 3, 5, 1}});
    cases.push_back({700, 70, 3, 690, {0, 31, 33, 64, 69, 70}});  // several row and column blocks
    cases.push_back({300, 40, 0, 300, {7}});
    // Runs of columns that start together (taken in groups), every group size.
    cases.push_back({520, 70, 1, 517, {0, 0, 0, 0, 0, 0, 0, 5, 5, 40, 0, 0}});
    uint64_t seed = 100;
    for (const SweepCase& c : cases) {
        for (const int kind : {0, 1, 2}) {
            const auto key = kind == 2 ? bitsAnyNaN : bits;
            std::mt19937_64 rng(seed++);
            std::uniform_real_distribution<double> uniform(-1.0, 1.0);
            auto value = [&] {
                return kind > 0 && rng() % 3 == 0 ? specialEntry(rng, kind == 2) : uniform(rng);
            };
            const int32_t count = static_cast<int32_t>(c.from.size());
            // Columns 0..to-1 finished, then one for each swept column.
            std::vector<double> G(static_cast<size_t>(c.n) * (c.to + count));
            for (double& v : G) v = value();
            std::vector<double> multipliers(static_cast<size_t>(c.to) * count);
            for (double& v : multipliers) v = value();
            auto columnsOf = [&](std::vector<double>& g) {
                std::vector<SweptColumn> columns(static_cast<size_t>(count));
                for (int32_t j = 0; j < count; ++j) {
                    columns[j].col = g.data() + static_cast<int64_t>(c.to + j) * c.n;
                    columns[j].multipliers = multipliers.data() + static_cast<size_t>(j) * c.to;
                    columns[j].from = c.from[static_cast<size_t>(j)];
                }
                return columns;
            };
            std::vector<double> want = G;
            const std::vector<SweptColumn> got = columnsOf(G), plain = columnsOf(want);
            sweep(GetParam(), G.data(), c.n, c.to, got.data(), count, c.begin, c.end);
            sweepColumnsPlain(want.data(), c.n, c.to, plain.data(), count, c.begin, c.end);
            for (size_t i = 0; i < G.size(); ++i)
                ASSERT_EQ(key(G[i]), key(want[i]))
                    << "n " << c.n << " to " << c.to << " rows [" << c.begin << ", " << c.end
                    << "), data kind " << kind << ", entry " << i;
        }
    }
}

// A sweep of columns 0..f-1 then the update from f is the update from 0,
// bit for bit, when the multipliers are the pivot row's entries: the terms
// of each entry in the same order, none twice.
TEST_P(EnginePath, SweepThenUpdateIsTheUpdate) {
    const int32_t n = 90, k = 37, begin = k + 1, end = n;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> G(static_cast<size_t>(n) * (k + 1));
    for (double& v : G) v = uniform(rng);
    G[static_cast<size_t>(k) * n + k] = 0.75;
    std::vector<double> pivotRow(static_cast<size_t>(k));
    for (int32_t t = 0; t < k; ++t) pivotRow[t] = G[static_cast<size_t>(t) * n + k];
    std::vector<double> residual(static_cast<size_t>(n), 1.0);
    std::vector<double> wantG = G, wantResidual = residual;
    updateColumnPlain(wantG.data(), n, k, 0, begin, end, wantResidual.data());
    for (const int32_t f : {0, 1, 16, 36, 37}) {
        std::vector<double> g = G, r = residual;
        SweptColumn column;
        column.col = g.data() + static_cast<int64_t>(k) * n;
        column.multipliers = pivotRow.data();
        sweep(GetParam(), g.data(), n, f, &column, 1, begin, end);
        update(GetParam(), g.data(), n, k, f, begin, end, r.data());
        EXPECT_TRUE(sameBits(g, wantG)) << "from " << f;
        EXPECT_TRUE(sameBits(r, wantResidual)) << "from " << f;
    }
}

// ---------------------------------------------------------------------------
// The whole engine

// The engine with whatever path the dispatch takes, and with the plain path
// forced, against the plain model of its arithmetic.
// ---------------------------------------------------------------------------
// Byte widening

// Every byte value, at every offset and length around the vector widths,
// the doubles past the length left alone.
TEST_P(EnginePath, ByteWideningGivesTheValues) {
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7 + 3) % 256);
    std::vector<int32_t> lengths = {127, 128, 129, 255};
    for (int32_t M = 0; M <= 40; ++M) lengths.push_back(M);
    for (int32_t offset : {0, 1, 5, 44}) {
        for (int32_t M : lengths) {
            std::vector<double> got(static_cast<size_t>(M) + 1, -1.0);
            const uint8_t* row = bytes.data() + offset;
            switch (GetParam()) {
                case Path::Sse2:
                    widenBytesPlain(row, M, got.data());
                    break;
                case Path::Avx2:
                    avx2::widenBytes(row, M, got.data());
                    break;
                case Path::Avx512:
                    avx512::widenBytes(row, M, got.data());
                    break;
                case Path::Dispatched:
                    widenBytes(row, M, got.data());
                    break;
            }
            for (int32_t f = 0; f < M; ++f)
                ASSERT_EQ(bits(got[f]), bits(static_cast<double>(row[f])))
                    << "M " << M << " offset " << offset << " value " << f;
            EXPECT_EQ(got[M], -1.0) << "M " << M;
        }
    }
}

class EngineDispatch : public ::testing::TestWithParam<Path> {};

TEST_P(EngineDispatch, EngineMatchesModel) {
    struct Case {
        const char* name;
        DataSet data;
        std::vector<float> gammas;
        int32_t maxRank;
    };
    std::vector<Case> cases;
    for (const int32_t m : {1, 3, 5, 7, 129})
        cases.push_back({"uniform", randomData({3, 0, 5, 1, 4}, m, 40u + m), {0.5f}, 9});
    // 129 SIFT-like points, among them duplicates (equal residuals, so ties in
    // the choice of the pivot), with both kinds of gamma.
    cases.push_back(
        {"SIFT-like", siftLikeData({50, 0, 42, 37}, 128, 3), {0.5f, 1.0f / 3000.0f}, 40});
    cases.push_back({"SIFT-like, m 129", siftLikeData({7, 6}, 129, 4), {0.5f, 1.0f / 3000.0f}, 13});
    for (const Case& c : cases) {
        TempDir dir;
        for (const float gamma : c.gammas) {
            const OracleResult want =
                oracleFactor(c.data.X, c.data.n, c.data.m, gamma, c.maxRank, 0.0f);
            for (const int32_t K : {0, c.data.n / 2, c.data.n}) {
                const EngineRun run = runEngine(dir, c.data.fileTexts, K, c.maxRank, gamma, 0.0f);
                const std::string what = std::string(c.name) + ", m " + std::to_string(c.data.m) +
                                         ", gamma " + std::to_string(gamma) + ", K " +
                                         std::to_string(K);
                EXPECT_EQ(run.rank, want.rank) << what;
                EXPECT_EQ(run.P, want.P) << what;
                EXPECT_TRUE(sameBits(run.G, want.G)) << what;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, EnginePath,
                         ::testing::Values(Path::Sse2, Path::Avx2, Path::Avx512, Path::Dispatched),
                         pathName);
INSTANTIATE_TEST_SUITE_P(Paths, EngineDispatch, ::testing::Values(Path::Dispatched), pathName);

}  // namespace
}  // namespace tess::test
