// The engine hands its cached bytes to the kernel kByteBatch (64) at a time,
// two batches in flight, through the position order that the pivots
// reshape: here the blocks of one and two threads hold full batches and a
// tail, those of three and more a tail alone, and the cached counts end the
// cache on either side of a batch. Every thread count and cached count
// gives the bits of the plain model (ctest runs it on every path).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "column_rows.h"
#include "engine_fixture.h"
#include "icd_oracle.h"
#include "same_bits.h"
#include "thread_scope.h"

namespace tess::test {
namespace {

TEST(EngineBatches, ByteCacheOfSeveralBatchesGivesTheModelOnEveryThreadCount) {
    // 21 values: a step of sixteen bytes, one of four and one alone.
    const DataSet data = siftLikeData({300, 0, 251, 149}, 21, 9);
    const int32_t maxRank = 30;
    const float gamma = 1.0f / 600.0f;
    ASSERT_GT(data.n, 2 * kByteBatch);
    const OracleResult want = oracleFactor(data.X, data.n, data.m, gamma, maxRank, 0.0f);
    TempDir dir;
    for (const int threads : threadCountsUnderTest()) {
        const ThreadScope scope(threads);
        for (const int32_t K : {0, 1, kByteBatch - 1, kByteBatch, kByteBatch + 1,
                                2 * kByteBatch + 1, 333, data.n - 1, data.n}) {
            const EngineRun run = runEngine(dir, data.fileTexts, K, maxRank, gamma, 0.0f);
            const std::string what = std::to_string(threads) + " threads, K = " + std::to_string(K);
            EXPECT_EQ(run.rank, want.rank) << what;
            EXPECT_EQ(run.P, want.P) << what;
            EXPECT_TRUE(sameBits(run.G, want.G)) << what;
        }
    }
}

}  // namespace
}  // namespace tess::test
