// The round loop of one rank's block with the one-process collective gives
// tessfact_light's bits: the block rows, the pivot list, the rank reached and
// the trace told to the progress. (Several ranks are compared with one
// process through mpirun, tests/dist.)
#include <gtest/gtest.h>

#include <numeric>

#include "block_factor.h"
#include "engine_fixture.h"
#include "same_bits.h"

namespace tess::test {
namespace {

struct Recorded : FactorProgress {
    std::vector<float> traces;
    void iteration(int32_t, int32_t, float trace) override { traces.push_back(trace); }
};

struct BlockRun {
    std::vector<double> G;  // n x maxRank, as one process lays it out
    std::vector<int32_t> P;
    int32_t rank = 0;
    std::vector<float> traces;
};

BlockRun runBlock(const TempDir& dir, const std::vector<std::string>& fileTexts, int32_t K,
                  int32_t maxRank, float gamma, float tolerance) {
    CachedFiles c = openAndCache(dir, fileTexts, K);
    const int32_t n = c.n;
    PointBlock block;
    block.streams = &c.files.streams;
    block.lineCounts = &c.files.counts;
    block.cache = &c.cache;
    block.M = c.files.featureSize;
    block.starts = {0, n};
    SingleProcess one;
    Recorded progress;
    const BlockFactor f = factorBlock(block, gamma, maxRank, tolerance, one, progress);
    BlockRun run;
    for (int32_t t = 0; t < maxRank; ++t)
        for (int64_t i = 0; i < n; ++i)
            run.G.push_back(f.G[static_cast<size_t>(t * f.stride + maxRank + i)]);
    run.P = f.P;
    run.rank = f.rank;
    run.traces = progress.traces;
    return run;
}

TEST(BlockFactor, OneRankIsTessfactLight) {
    struct Case {
        const char* name;
        std::vector<int32_t> lineCounts;
        int32_t m, maxRank;
        float tolerance;
    };
    const std::vector<Case> cases = {
        {"rank below n", {3, 0, 5, 1, 4}, 6, 8, 0.0f},
        {"rank reaches n, negative tolerance", {3, 0, 5, 1, 4}, 6, 20, -1.0f},
        {"stops on the tolerance", {2, 0, 0, 4, 0, 7, 2}, 16, 12, 2.5f},
    };
    for (const Case& c : cases) {
        const DataSet data = siftLikeData(c.lineCounts, c.m, 5);
        TempDir dir;
        for (int32_t K : {0, data.n / 2, data.n}) {
            const std::string what = std::string(c.name) + ", K = " + std::to_string(K);
            const EngineRun want = runEngine(dir, data.fileTexts, K, c.maxRank, 0.5f, c.tolerance);
            const BlockRun got = runBlock(dir, data.fileTexts, K, c.maxRank, 0.5f, c.tolerance);
            EXPECT_EQ(got.rank, want.rank) << what;
            EXPECT_EQ(got.P, want.P) << what;
            EXPECT_TRUE(sameBits(got.G, want.G)) << what;
            EXPECT_EQ(got.traces.size(), static_cast<size_t>(want.rank)) << what;
        }
    }
}

// A bad line read in the first round fails with the file's message.
TEST(BlockFactor, BadLineFailsWithItsMessage) {
    TempDir dir;
    const std::vector<std::string> files = {"1 2 3\n4 5 6\n", "7 8 9\n1 x 3\n"};
    OpenedFiles opened = openCounted(dir, files);
    const std::vector<double> cache;
    PointBlock block;
    block.streams = &opened.streams;
    block.lineCounts = &opened.counts;
    block.cache = &cache;
    block.M = opened.featureSize;
    block.starts = {0, 4};
    SingleProcess one;
    Recorded progress;
    try {
        factorBlock(block, 0.5f, 3, 0.0f, one, progress);
        FAIL() << "no failure";
    } catch (const RankFailure& e) {
        EXPECT_NE(std::string(e.what()).find(":2: "), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace tess::test
