// tessfact_light against the plain model of its arithmetic, for every way
// the points can be split between the cache and the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

#include "engine_fixture.h"
#include "icd_oracle.h"
#include "same_bits.h"
#include "tessfact_light.h"

namespace tess::test {
namespace {

void expectSameAsOracle(const EngineRun& run, const OracleResult& want, const std::string& what) {
    EXPECT_EQ(run.rank, want.rank) << what;
    EXPECT_EQ(run.P, want.P) << what;
    EXPECT_TRUE(sameBits(run.G, want.G)) << what;
}

struct Layout {
    const char* name;
    std::vector<int32_t> lineCounts;
    int32_t m;
    int32_t maxRank;
    float tolerance;
};

// Files of uneven lengths with empty ones between them, a one-line file and
// a last line without a line end. Every cached count K from 0 to n is run,
// so the cache ends at a file start, inside a file and at a file end, and
// runs of points from the files cross file ends and empty files, start after
// a cached point and after a pivot read from a file.
TEST(TessfactLight, MatchesModelForEveryCachedCount) {
    const std::vector<Layout> layouts = {
        {"rank below n", {3, 0, 5, 1, 4}, 6, 8, 0.0f},
        {"rank reaches n, negative tolerance", {3, 0, 5, 1, 4}, 6, 20, -1.0f},
        {"empty files in a row", {2, 0, 0, 4, 0, 7, 2}, 16, 9, 0.0f},
    };
    for (const Layout& layout : layouts) {
        const DataSet data = randomData(layout.lineCounts, layout.m, 17);
        const OracleResult want =
            oracleFactor(data.X, data.n, data.m, 0.5f, layout.maxRank, layout.tolerance);
        TempDir dir;
        for (int32_t K = 0; K <= data.n; ++K) {
            const EngineRun run =
                runEngine(dir, data.fileTexts, K, layout.maxRank, 0.5f, layout.tolerance);
            expectSameAsOracle(run, want, std::string(layout.name) + ", K = " + std::to_string(K));
            EXPECT_EQ(run.progress, progressText(want.rank, layout.maxRank)) << layout.name;
        }
        EXPECT_EQ(want.rank, std::min(layout.maxRank, data.n)) << layout.name;
    }
}

// The data above only checks the precision model if single and double
// rounding part ways on it.
TEST(TessfactLight, TestDataSeparatesSingleFromDoubleRounding) {
    const DataSet data = randomData({3, 0, 5, 1, 4}, 6, 17);
    const OracleResult single = oracleFactor(data.X, data.n, data.m, 0.5f, 8, 0.0f, true);
    const OracleResult dbl = oracleFactor(data.X, data.n, data.m, 0.5f, 8, 0.0f, false);
    EXPECT_FALSE(sameBits(single.G, dbl.G));
}

TEST(TessfactLight, LargerSampleMatchesModel) {
    const DataSet data = randomData({40, 0, 73, 1, 0, 56}, 32, 5);
    const OracleResult want = oracleFactor(data.X, data.n, data.m, 0.25f, 30, 0.0f);
    TempDir dir;
    for (const int32_t K : {0, 20, 113, data.n}) {
        const EngineRun run = runEngine(dir, data.fileTexts, K, 30, 0.25f, 0.0f);
        expectSameAsOracle(run, want, "K = " + std::to_string(K));
    }
}

TEST(TessfactLight, RankZeroRunsNoIteration) {
    const DataSet data = randomData({2, 3}, 4, 3);
    TempDir dir;
    const EngineRun run = runEngine(dir, data.fileTexts, 0, 0, 0.5f, 0.0f);
    EXPECT_EQ(run.rank, 0);
    EXPECT_EQ(run.progress, "");
    EXPECT_EQ(run.P, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(run.G.empty());
}

TEST(TessfactLight, SinglePoint) {
    TempDir dir;
    for (const int32_t K : {0, 1}) {
        const EngineRun run = runEngine(dir, {"0.5 0 2\n"}, K, 3, 0.5f, 0.0f);
        EXPECT_EQ(run.rank, 1);
        EXPECT_EQ(run.P, std::vector<int32_t>{1});
        EXPECT_EQ(run.G, (std::vector<double>{1.0, 0.0, 0.0}));
        EXPECT_EQ(run.progress, progressText(1, 3));
    }
}

// Points 0 and 1 are the same, point 2 lies far away: the duplicate's kernel
// value is exactly 1.0 (its feature 2, 0 in both, adds nothing), its residual
// then 0, so the run stops after two columns and the third stays 0.
TEST(TessfactLight, IdenticalPointsStopEarly) {
    TempDir dir;
    for (const int32_t K : {0, 2, 3}) {
        const EngineRun run = runEngine(dir, {"1 2 0\n1 2 0\n", "90 0 70\n"}, K, 3, 0.5f, 0.0f);
        EXPECT_EQ(run.rank, 2);
        EXPECT_EQ(run.P, (std::vector<int32_t>{1, 3, 2}));
        EXPECT_EQ(run.G[2], 1.0);  // row 2 (point 2, the duplicate), column 0
        EXPECT_EQ(run.G[6], 0.0);
        EXPECT_EQ(run.G[7], 0.0);
        EXPECT_EQ(run.G[8], 0.0);
        EXPECT_EQ(run.progress, progressText(2, 3));
    }
}

TEST(TessfactLight, ProgressLinesForRankThree) {
    const DataSet data = randomData({4, 4}, 5, 9);
    TempDir dir;
    const EngineRun run = runEngine(dir, data.fileTexts, 0, 3, 0.5f, 0.0f);
    EXPECT_EQ(run.progress,
              "nbre of iterations : 0 | total = 3\n"
              "nbre of iterations : 1 | total = 3\n"
              "nbre of iterations : 2 | total = 3\n");
}

TEST(TessfactLight, MalformedLineOutsideTheCacheNamesFileAndLine) {
    TempDir dir;
    try {
        runEngine(dir, {"1 2\n3 4\n", "5 6\n7 x\n"}, 1, 2, 0.5f, 0.0f);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("img002_sift_data:2:"), std::string::npos) << e.what();
    }
}

// The random rule against the model with the reference rule, for several
// seeds and every split between the cache and the files: SIFT-like points
// (every seventh a duplicate, so zero and negative residuals come up) run to
// the end with a negative tolerance, and random points stopped by rank.
TEST(TessfactLight, RandomPivotMatchesModel) {
    const DataSet sift = siftLikeData({9, 0, 14, 1, 6}, 8, 3);
    const DataSet plain = randomData({12, 3, 0, 9}, 5, 8);
    for (uint64_t seed : {uint64_t{0}, uint64_t{1}, uint64_t{42}, ~uint64_t{0}}) {
        for (const auto& [data, maxRank, tolerance] :
             {std::tuple{&sift, sift.n + 1, -1.0f}, {&plain, 9, 0.0f}}) {
            const OracleResult want =
                oracleFactor(data->X, data->n, data->m, 0.5f, maxRank, tolerance, true, &seed);
            const OracleResult greedy =
                oracleFactor(data->X, data->n, data->m, 0.5f, maxRank, tolerance);
            EXPECT_NE(want.P, greedy.P) << "seed " << seed;
            TempDir dir;
            for (int32_t K = 0; K <= data->n; K += 4) {
                const EngineRun run = runEngine(dir, data->fileTexts, K, maxRank, 0.5f, tolerance,
                                                {PivotKind::Random, seed});
                expectSameAsOracle(run, want,
                                   "seed " + std::to_string(seed) + ", K = " + std::to_string(K));
            }
        }
    }
}

// G G' equals the kernel in double on the pivot columns, to the single
// precision of the engine's distances and residuals (kernel values near 1
// here, so the bound is not met by small values alone).
TEST(TessfactLight, RandomPivotReproducesTheKernelOnThePivotColumns) {
    const DataSet data = siftLikeData({60, 80}, 32, 6);
    const int32_t rank = 40;
    const float gamma = 1.0f / 2000.0f;
    TempDir dir;
    for (uint64_t seed : {uint64_t{0}, uint64_t{9}}) {
        const EngineRun run =
            runEngine(dir, data.fileTexts, 50, rank, gamma, 0.0f, {PivotKind::Random, seed});
        ASSERT_EQ(run.rank, rank);
        const size_t n = static_cast<size_t>(data.n);
        auto point = [&](int32_t row) { return data.X.data() + (run.P[row] - 1) * data.m; };
        double worst = 0.0;
        for (int32_t i = 0; i < data.n; ++i)
            for (int32_t j = 0; j < rank; ++j) {
                double s = 0.0;
                for (int32_t t = 0; t < rank; ++t) s += run.G[t * n + i] * run.G[t * n + j];
                double d = 0.0;
                for (int32_t f = 0; f < data.m; ++f) {
                    const double a = point(i)[f], b = point(j)[f];
                    if (a + b != 0.0) d += (a - b) * (a - b) / (a + b);
                }
                worst = std::max(worst, std::abs(s - std::exp(-double{gamma} * d)));
            }
        EXPECT_LT(worst, 2e-5) << "seed " << seed;
    }
}

TEST(TessfactLight, RejectsFactorSmallerThanNTimesRank) {
    StreamList none;
    std::vector<double> G(5);
    int32_t rank = 2;
    EXPECT_THROW(tessfactLightLines(none, {3}, G, 3, 2, 0.5f, rank, 0.0f, {}, nullptr),
                 std::invalid_argument);
}

}  // namespace
}  // namespace tess::test
