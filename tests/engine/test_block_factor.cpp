// The round loop of one rank's block with the one-process collective gives
// tessfact_light's bits: the block rows, the pivot list, the rank reached and
// the trace told to the progress, on one thread and on several, and the
// first bad line by position on any thread count. (Several ranks are
// compared with one process through mpirun, tests/mpi.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "block_factor.h"
#include "engine_fixture.h"
#include "icd_oracle.h"
#include "same_bits.h"
#include "thread_scope.h"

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
    int32_t passes = 0;
};

// A state kept by the loop, with the columns of G before it.
struct KeptState {
    RoundState state;
    std::vector<double> columns;
};

// Keeps every state handed over, asked after every round.
struct KeptRounds : RoundCheckpoints {
    std::vector<int32_t> asked;
    std::vector<KeptState> kept;
    bool due(int32_t k) override {
        asked.push_back(k);
        return true;
    }
    void save(const RoundState& state, const double* G, int64_t stride) override {
        kept.push_back({state, std::vector<double>(G, G + stride * state.k)});
    }
};

// narrowable: the loop may keep a cache of bytes as bytes. checkpoints and
// resume as factorBlock takes them (resume's columns put into G first).
BlockRun runBlock(const TempDir& dir, const std::vector<std::string>& fileTexts, int32_t K,
                  int32_t maxRank, float gamma, float tolerance, const PivotSettings& rule = {},
                  bool narrowable = false, RoundCheckpoints* checkpoints = nullptr,
                  const KeptState* resume = nullptr) {
    CachedFiles c = openAndCache(dir, fileTexts, K);
    const int32_t n = c.n;
    PointBlock block;
    block.streams = &c.files.streams;
    block.lineCounts = &c.files.counts;
    block.cache = &c.cache;
    block.M = c.files.featureSize;
    block.starts = {0, n};
    if (narrowable) block.narrowableCache = &c.cache;
    SingleProcess one;
    Recorded progress;
    BlockRun run;
    run.G.assign(static_cast<size_t>(n) * maxRank, 0.0);
    if (resume) std::copy(resume->columns.begin(), resume->columns.end(), run.G.begin());
    const BlockFactor f = factorBlock(block, run.G, gamma, maxRank, tolerance, one, progress, rule,
                                      checkpoints, resume ? &resume->state : nullptr);
    run.P = f.P;
    run.rank = f.rank;
    run.passes = f.passes;
    run.traces = progress.traces;
    return run;
}

// The message factorBlock fails with on the files in dir (one rank, the
// first cache.size() / M points cached), "" when it does not fail.
std::string blockFailure(const TempDir& dir, const std::vector<std::string>& files,
                         const std::vector<double>& cache) {
    OpenedFiles opened = openCounted(dir, files);
    PointBlock block;
    block.streams = &opened.streams;
    block.lineCounts = &opened.counts;
    block.cache = &cache;
    block.M = opened.featureSize;
    block.starts = {0, std::accumulate(opened.counts.begin(), opened.counts.end(), 0)};
    SingleProcess one;
    Recorded progress;
    std::vector<double> G(static_cast<size_t>(block.starts.back()) * 3, 0.0);
    try {
        factorBlock(block, G, 0.5f, 3, 0.0f, one, progress);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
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

class BlockFactorThreads : public ::testing::TestWithParam<int> {};

// Every row of the block worth a thread of its own: the cached points, the
// files past the cache and the column update split among the threads.
TEST_P(BlockFactorThreads, SameBitsAsOneThreadOfOneProcess) {
    struct Case {
        const char* name;
        DataSet data;
        int32_t maxRank;
        float gamma, tolerance;
    };
    const Case cases[] = {
        {"uneven files", randomData({3, 0, 5, 1, 4, 0, 11}, 7, 21), 9, 0.5f, 0.0f},
        {"rank past n", randomData({6, 1, 0, 7}, 3, 22), 20, 0.5f, -1.0f},
        {"SIFT-like, duplicates", siftLikeData({17, 0, 23, 9}, 128, 3), 21, 1.0f / 3000.0f, 0.0f},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (int32_t K : {0, 4, c.data.n / 2, c.data.n}) {
            const std::string what = std::string(c.name) + ", K = " + std::to_string(K);
            const auto [want, got] = oneThreadThenMany(
                GetParam(),
                [&] {
                    return runEngine(dir, c.data.fileTexts, K, c.maxRank, c.gamma, c.tolerance);
                },
                [&] {
                    return runBlock(dir, c.data.fileTexts, K, c.maxRank, c.gamma, c.tolerance);
                });
            EXPECT_EQ(got.rank, want.rank) << what;
            EXPECT_EQ(got.P, want.P) << what;
            EXPECT_TRUE(sameBits(got.G, want.G)) << what;
        }
    }
}

// Bad lines in two files (the later file's first in the order the files are
// read by some thread): the one at the lower position is reported, on every
// thread count and whether the files before it are cached or not.
TEST_P(BlockFactorThreads, FirstBadLineByPosition) {
    TempDir dir;
    const std::vector<std::string> files = {"1 2 3\n4 5 6\n", "7 8 9\n1 x 3\n2 2 2\n",
                                            "3 3 3\n1 2\n"};
    for (int32_t K : {0, 2, 3}) {
        const ThreadScope threads(GetParam());
        std::vector<double> cache;
        for (int32_t i = 0; i < K; ++i)
            for (double v : {1.0 + 3 * i, 2.0 + 3 * i, 3.0 + 3 * i}) cache.push_back(v);
        const std::string message = blockFailure(dir, files, cache);
        EXPECT_NE(message.find("img002_sift_data:2: "), std::string::npos)
            << message << ", K = " << K;
    }
}

std::vector<double> widened(const std::vector<float>& v) {
    return {v.begin(), v.end()};
}

// Points drawn from a few distinct ones: equal residuals across the
// candidates of a pass, then none left above 0.0 (NaN residuals after it).
DataSet fewDistinct(const std::vector<int32_t>& lineCounts, int32_t distinct, uint64_t seed) {
    const DataSet base = siftLikeData({distinct}, 8, seed);
    DataSet d;
    d.m = base.m;
    for (const int32_t count : lineCounts) {
        std::string text;
        for (int32_t l = 0; l < count; ++l, ++d.n) {
            const int32_t from = (d.n * 7) % distinct;
            for (int32_t f = 0; f < d.m; ++f) {
                const double v = base.X[static_cast<size_t>(from) * d.m + f];
                d.X.push_back(v);
                text += std::to_string(static_cast<int>(v)) + (f + 1 < d.m ? " " : "\n");
            }
        }
        d.fileTexts.push_back(text);
    }
    return d;
}

// Lookahead B against one column a pass: the same G, P, rank and traces bit
// for bit, whatever is cached and on any thread count, with fewer passes.
TEST_P(BlockFactorThreads, LookaheadIsOneColumnAPass) {
    struct Case {
        const char* name;
        DataSet data;
        int32_t maxRank;
        float gamma, tolerance;
        bool fewerPasses;  // B > 1 makes fewer passes than one a column
    };
    const Case cases[] = {
        {"SIFT-like", siftLikeData({40, 0, 33, 61, 9}, 32, 4), 60, 1.0f / 3000.0f, 0.0f, true},
        {"uneven files, rank past n", randomData({6, 1, 0, 7}, 3, 22), 20, 0.5f, -1.0f, false},
        {"ties, then NaN residuals", fewDistinct({30, 11, 0, 25}, 9, 5), 30, 1.0f / 500.0f, -1.0f,
         false},
        {"ends on the tolerance in a block", siftLikeData({50, 70}, 16, 6), 100, 1.0f / 800.0f,
         40.0f, true},
        {"maximum rank in a block", siftLikeData({50, 70}, 16, 7), 13, 1.0f / 800.0f, 0.0f, true},
        {"rows for several threads", siftLikeData({2100, 0, 1900}, 16, 8), 24, 1.0f / 800.0f, 0.0f,
         true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (int32_t K : {0, 5, c.data.n / 2, c.data.n}) {
            for (const bool narrowable : {false, true}) {
                const ThreadScope threads(GetParam());
                PivotSettings one;
                one.lookahead = 1;
                const BlockRun want =
                    runBlock(dir, c.data.fileTexts, K, c.maxRank, c.gamma, c.tolerance, one);
                EXPECT_EQ(want.passes, std::min(want.rank, c.data.n - 1)) << c.name;
                // 0: the default, 32 when points are read from the files.
                for (const int32_t B : {0, 2, 3, 8, 64}) {
                    const std::string what = std::string(c.name) + ", K = " + std::to_string(K) +
                                             ", B = " + std::to_string(B);
                    PivotSettings rule;
                    rule.lookahead = B;
                    const BlockRun got = runBlock(dir, c.data.fileTexts, K, c.maxRank, c.gamma,
                                                  c.tolerance, rule, narrowable);
                    EXPECT_EQ(got.rank, want.rank) << what;
                    EXPECT_EQ(got.P, want.P) << what;
                    EXPECT_TRUE(sameBits(got.G, want.G)) << what;
                    EXPECT_TRUE(sameBits(widened(got.traces), widened(want.traces))) << what;
                    // A cache of bytes may hold 8K points (the byte tier), and
                    // the default is one column a pass when every point is held.
                    const int64_t held =
                        narrowable ? std::min<int64_t>(int64_t{8} * K, c.data.n) : K;
                    if (c.fewerPasses && (B >= 8 || (B == 0 && held < c.data.n))) {
                        EXPECT_LT(got.passes, want.passes) << what;
                    }
                    EXPECT_LE(got.passes, want.passes) << what;
                    if (B == 0 && K == c.data.n) {
                        EXPECT_EQ(got.passes, want.passes) << what;
                    }
                }
            }
        }
    }
}

// The accelerated rule out of core against the oracle's loop with the test
// reference's rounds (the block in the oracle's single-precision
// arithmetic), bit for bit: whatever is cached, with bytes or not, on any
// thread count; the accepted pivots' columns in one pass a round. The
// acceptance rate follows the data: points far apart (every off-diagonal
// kernel value 0.0) accept every proposal, a few distinct points repeated
// reject most.
TEST_P(BlockFactorThreads, AcceleratedMatchesTheOracle) {
    struct Case {
        const char* name;
        DataSet data;
        int32_t maxRank;
        float gamma, tolerance;
        int32_t fixed;
    };
    const Case cases[] = {
        {"SIFT-like", siftLikeData({40, 0, 33, 61, 9}, 32, 4), 60, 1.0f / 3000.0f, 0.0f, 0},
        {"SIFT-like, 7 a round", siftLikeData({40, 0, 33, 61, 9}, 32, 4), 30, 1.0f / 3000.0f, 0.0f,
         7},
        {"one a round", randomData({6, 1, 0, 7}, 3, 22), 20, 0.5f, -1.0f, 1},
        {"rank 1", randomData({6, 1, 0, 7}, 3, 22), 1, 0.5f, -1.0f, 0},
        {"ends on the tolerance", siftLikeData({50, 70}, 16, 6), 100, 1.0f / 800.0f, 40.0f, 0},
        {"far apart", siftLikeData({150, 250}, 16, 9), 4, 1000.0f, 0.0f, 0},
        {"few distinct, repeated", fewDistinct({30, 11, 0, 25}, 9, 5), 30, 1.0f / 500.0f, -1.0f, 0},
        {"rows for several threads", siftLikeData({2100, 0, 1900}, 16, 8), 24, 1.0f / 800.0f, 0.0f,
         0},
        // Rounds of hundreds of proposals: the rejection step in many
        // windows, the rows past each split among the threads.
        {"hundreds of proposals", siftLikeData({260, 0, 190}, 16, 10), 250, 1.0f / 3000.0f, 0.0f,
         0},
        {"few distinct, hundreds of proposals", fewDistinct({300, 150}, 9, 6), 20, 1.0f / 500.0f,
         -1.0f, 400},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const uint64_t seed : {uint64_t{0}, uint64_t{11}}) {
            const AcceleratedOracle settings{seed, c.fixed};
            const OracleResult want = oracleFactor(c.data.X, c.data.n, c.data.m, c.gamma, c.maxRank,
                                                   c.tolerance, true, nullptr, &settings);
            const std::string name = std::string(c.name) + ", seed " + std::to_string(seed);
            if (std::string(c.name) == "far apart") {
                EXPECT_EQ(want.accepted, want.proposals) << name;
            }
            if (std::string(c.name).rfind("few distinct", 0) == 0) {
                EXPECT_LT(2 * want.accepted, want.proposals) << name;
            }
            if (std::string(c.name).find("hundreds") != std::string::npos) {
                EXPECT_GE(want.proposals, 300) << name;
            }
            for (int32_t K : {0, 5, c.data.n / 2, c.data.n}) {
                for (const bool narrowable : {false, true}) {
                    const ThreadScope threads(GetParam());
                    PivotSettings rule;
                    rule.kind = PivotKind::Accelerated;
                    rule.seed = seed;
                    rule.proposals = c.fixed;
                    const BlockRun got = runBlock(dir, c.data.fileTexts, K, c.maxRank, c.gamma,
                                                  c.tolerance, rule, narrowable);
                    const std::string what =
                        name + ", K = " + std::to_string(K) + (narrowable ? ", bytes" : "");
                    EXPECT_EQ(got.rank, want.rank) << what;
                    EXPECT_EQ(got.P, want.P) << what;
                    EXPECT_TRUE(sameBits(got.G, want.G)) << what;
                    // One pass a round at most (one a column with one
                    // proposal a round).
                    EXPECT_LE(got.passes, c.fixed == 1 ? want.rank : want.rounds) << what;
                    EXPECT_GE(got.passes, std::min(1, got.rank)) << what;
                    // Every proposal accepted: the whole rank in one pass.
                    if (std::string(c.name) == "far apart") {
                        EXPECT_EQ(got.passes, 1) << what;
                    }
                }
            }
        }
    }
}

// LongPassesAreOneColumnAPass on one data set: lowest the tolerance of its
// longest runs.
void longPasses(const std::string& name, const DataSet& data, int32_t maxRank, float gamma,
                float lowest, int threadCount) {
    TempDir dir;
    PivotSettings one;
    one.lookahead = 1;
    const BlockRun full = runBlock(dir, data.fileTexts, 0, maxRank, gamma, lowest, one);
    // Below a zero trace the factor ends on NaN entries.
    if (lowest < 0.0f) {
        EXPECT_TRUE(std::any_of(full.G.begin(), full.G.end(), [](double v) {
            return std::isnan(v);
        })) << name;
    }
    ASSERT_GE(full.rank, 64);  // two sweeps at least
    // A tolerance the trace meets two thirds of the way.
    const float tolerance = full.traces[static_cast<size_t>(full.rank * 2 / 3)];
    for (const float tol : {lowest, tolerance}) {
        const BlockRun want =
            tol == lowest ? full : runBlock(dir, data.fileTexts, 0, maxRank, gamma, tol, one);
        EXPECT_LT(want.rank, tol == lowest ? maxRank + 1 : full.rank);
        for (const uint64_t seed : {uint64_t{3}, uint64_t{5}}) {
            const AcceleratedOracle settings{seed, maxRank};
            const OracleResult oracle =
                oracleFactor(data.X, data.n, data.m, gamma, maxRank, tol, true, nullptr, &settings);
            for (const int32_t K : {0, data.n / 3, data.n}) {
                const ThreadScope threads(threadCount);
                const std::string what = name + ", tolerance " + std::to_string(tol) + ", seed " +
                                         std::to_string(seed) + ", K = " + std::to_string(K);
                PivotSettings greedy;
                greedy.lookahead = 64;
                const BlockRun got =
                    runBlock(dir, data.fileTexts, K, maxRank, gamma, tol, greedy, K > 0);
                EXPECT_EQ(got.rank, want.rank) << what;
                EXPECT_EQ(got.P, want.P) << what;
                EXPECT_TRUE(sameBits(got.G, want.G)) << what;
                EXPECT_TRUE(sameBits(widened(got.traces), widened(want.traces))) << what;
                EXPECT_LT(got.passes, want.passes / 4) << what;
                PivotSettings rule;
                rule.kind = PivotKind::Accelerated;
                rule.seed = seed;
                rule.proposals = maxRank;
                const BlockRun acc =
                    runBlock(dir, data.fileTexts, K, maxRank, gamma, tol, rule, K > 0);
                EXPECT_EQ(acc.rank, oracle.rank) << what;
                EXPECT_EQ(acc.P, oracle.P) << what;
                EXPECT_TRUE(sameBits(acc.G, oracle.G)) << what;
                EXPECT_LE(acc.passes, 8) << what;
            }
        }
    }
}

// Passes long enough for the stored columns to take the finished columns in
// sweeps, several times each, bit for bit as one column a pass: greedy with
// lookahead 64 (each pass after the first swept at its start), the
// accelerated rule with the whole rank in few rounds (swept every 32
// columns within a pass, some of its pending points at positions the pass
// steps on, which are not swept), the run ending on the tolerance or on NaN
// residuals inside a pass; points read from the files or cached, on any
// thread count.
TEST_P(BlockFactorThreads, LongPassesAreOneColumnAPass) {
    struct Case {
        const char* name;
        DataSet data;
        int32_t maxRank;
        float gamma;
        float tolerance = 0.0f;
    };
    const Case cases[] = {
        {"SIFT-like", siftLikeData({260, 0, 190, 150}, 32, 12), 180, 1.0f / 3000.0f},
        // Most stored points below the pass's end, a pivot's stored column
        // swept and the one it trades places with not.
        {"rank near n", siftLikeData({100, 80}, 16, 3), 150, 1.0f / 300.0f},
        // Past a zero trace: NaN residuals end the run inside a pass.
        {"repeated points, then NaN", fewDistinct({150, 100}, 70, 7), 120, 1.0f / 500.0f, -1.0f},
    };
    for (const Case& c : cases)
        longPasses(c.name, c.data, c.maxRank, c.gamma, c.tolerance, GetParam());
}

// The accelerated rule resumed from every state it kept gives the bits and
// reports of the run that never stopped: the states are kept only at rounds
// with no pivot pending (fewer than the rounds asked when a round accepts
// several), their counters drawing the same proposals; with the points read
// from the files and cached, on any thread count.
TEST_P(BlockFactorThreads, AcceleratedResumesToTheSameBits) {
    const DataSet data = siftLikeData({40, 0, 33, 61, 9}, 32, 4);
    const int32_t maxRank = 60;
    const float gamma = 1.0f / 3000.0f;
    TempDir dir;
    for (const int32_t K : {0, data.n / 2}) {
        const ThreadScope threads(GetParam());
        PivotSettings rule;
        rule.kind = PivotKind::Accelerated;
        rule.seed = 11;
        const BlockRun want = runBlock(dir, data.fileTexts, K, maxRank, gamma, 0.0f, rule);
        KeptRounds rounds;
        const BlockRun kept =
            runBlock(dir, data.fileTexts, K, maxRank, gamma, 0.0f, rule, false, &rounds);
        EXPECT_EQ(kept.P, want.P);
        EXPECT_TRUE(sameBits(kept.G, want.G));
        ASSERT_EQ(rounds.asked.size(), static_cast<size_t>(want.rank));
        ASSERT_FALSE(rounds.kept.empty());
        EXPECT_LT(rounds.kept.size(), rounds.asked.size());
        for (const KeptState& s : rounds.kept) {
            const std::string what =
                "K = " + std::to_string(K) + ", resumed after " + std::to_string(s.state.k);
            EXPECT_TRUE(s.state.accelerated) << what;
            const BlockRun got =
                runBlock(dir, data.fileTexts, K, maxRank, gamma, 0.0f, rule, false, nullptr, &s);
            EXPECT_EQ(got.rank, want.rank) << what;
            EXPECT_EQ(got.P, want.P) << what;
            EXPECT_TRUE(sameBits(got.G, want.G)) << what;
            EXPECT_EQ(got.traces, want.traces) << what;
            EXPECT_EQ(got.passes, want.passes) << what;
        }
        // A state kept for another rule is refused.
        PivotSettings greedy;
        EXPECT_THROW(runBlock(dir, data.fileTexts, K, maxRank, gamma, 0.0f, greedy, false, nullptr,
                              &rounds.kept.front()),
                     std::invalid_argument);
    }
}

INSTANTIATE_TEST_SUITE_P(, BlockFactorThreads, ::testing::ValuesIn(threadCountsUnderTest()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "threads";
                         });

// A bad line read in the first round fails with the file's message.
TEST(BlockFactor, BadLineFailsWithItsMessage) {
    TempDir dir;
    const std::vector<std::string> files = {"1 2 3\n4 5 6\n", "7 8 9\n1 x 3\n"};
    const std::string message = blockFailure(dir, files, {});
    EXPECT_NE(message.find(":2: "), std::string::npos) << message;
}

}  // namespace
}  // namespace tess::test
