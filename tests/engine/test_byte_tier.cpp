// The byte tier (byte_tier.h): a cache of bytes holds 8K points in the
// memory of K doubles. Each run with the tier is compared with the run that
// keeps the cache as doubles and reads every other point from the files,
// bit for bit, for every K, on 1, 2, 3 and all threads (and, through ctest,
// on every instruction-set path).
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "byte_tier.h"
#include "chi2_single.h"
#include "descriptor_errors.h"
#include "engine_fixture.h"
#include "point_access.h"
#include "recorded_lines.h"
#include "same_bits.h"
#include "temp_dir.h"
#include "tessfact_light.h"
#include "thread_scope.h"

namespace tess::test {
namespace {

class ByteTier : public ::testing::TestWithParam<int> {};

// One value that is not a byte among 5000 that are, at each place a run of
// the check can hold it (first, second, odd, last of a run of 4096, first
// of the next, last of all), is seen; bytes alone and no values pass.
TEST(HoldsBytes, FindsTheOneValueThatIsNotAByte) {
    const double notBytes[] = {-0.0,
                               -1.0,
                               255.5,
                               256.0,
                               0.5,
                               1e-300,
                               1e300,
                               std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               4503599627370497.0};
    std::vector<double> values(5000);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>((i * 37) % 256);
    EXPECT_TRUE(holdsBytes(values.data(), static_cast<int64_t>(values.size())));
    EXPECT_TRUE(holdsBytes(values.data(), 0));
    for (const int64_t count : {1, 2, 3, 4999, 5000})
        for (const int64_t at : {0, 1, 3, 4095, 4096, 4998, 4999}) {
            if (at >= count) continue;
            for (const double bad : notBytes) {
                std::vector<double> v(values.begin(), values.begin() + count);
                v[static_cast<size_t>(at)] = bad;
                EXPECT_FALSE(holdsBytes(v.data(), count)) << bad << " at " << at << " of " << count;
            }
        }
}

// The run with the cache as doubles (lent, so never narrowed): the
// reference the tier must reproduce.
EngineRun runWithoutTier(const TempDir& dir, const std::vector<std::string>& fileTexts, int32_t K,
                         int32_t maxRank, float gamma) {
    CachedFiles c = openAndCache(dir, fileTexts, K);
    EngineRun run;
    run.G.assign(static_cast<size_t>(c.n) * maxRank, 0.0);
    run.rank = maxRank;
    std::ostringstream progress;
    run.P = tessfactLightLines(c.files.streams, c.files.counts, run.G, c.n, c.files.featureSize,
                               gamma, run.rank, 0.0f, c.cache, &progress);
    run.progress = progress.str();
    return run;
}

// The points the tier holds for the files with the first K cached.
int64_t tierCount(const TempDir& dir, const std::vector<std::string>& fileTexts, int32_t K,
                  int threads) {
    CachedFiles c = openAndCache(dir, fileTexts, K);
    return cachedPoints(c.cache, &c.cache, c.files.featureSize, c.n, c.files.streams,
                        c.files.counts, threads)
        .count;
}

// The text of the files with point g's value f replaced by text.
std::vector<std::string> withValue(const DataSet& data, const std::vector<int32_t>& counts,
                                   int32_t g, int32_t f, const std::string& text) {
    std::vector<std::string> texts;
    int32_t first = 0;
    for (size_t file = 0; file < counts.size(); ++file) {
        std::string joined;
        for (int32_t p = first; p < first + counts[file]; ++p) {
            for (int32_t v = 0; v < data.m; ++v) {
                if (v > 0) joined += ' ';
                joined += p == g && v == f ? text
                                           : std::to_string(static_cast<int>(
                                                 data.X[static_cast<size_t>(p) * data.m + v]));
            }
            joined += '\n';
        }
        texts.push_back(joined);
        first += counts[file];
    }
    return texts;
}

void expectSameRun(const EngineRun& got, const EngineRun& want, const std::string& what) {
    EXPECT_EQ(got.rank, want.rank) << what;
    EXPECT_EQ(got.P, want.P) << what;
    EXPECT_TRUE(sameBits(got.G, want.G)) << what;
    EXPECT_EQ(got.progress, want.progress) << what;
}

const std::vector<int32_t> kCounts = {17, 0, 23, 9, 30};

TEST_P(ByteTier, SameBitsAsTheDoublesForEveryCachedCount) {
    const DataSet data = siftLikeData(kCounts, 128, 5);
    TempDir dir;
    for (int32_t K = 0; K <= data.n; ++K) {
        const EngineRun want = runWithoutTier(dir, data.fileTexts, K, 21, 1.0f / 3000.0f);
        const ThreadScope threads(GetParam());
        const EngineRun got = runEngine(dir, data.fileTexts, K, 21, 1.0f / 3000.0f, 0.0f);
        expectSameRun(got, want, "K = " + std::to_string(K));
        EXPECT_EQ(tierCount(dir, data.fileTexts, K, GetParam()),
                  std::min<int64_t>(8 * int64_t{K}, data.n))
            << "K = " << K;
    }
}

// A point among K..8K-1 that is not all bytes ends the tier there; the
// results keep their bits.
TEST_P(ByteTier, APointThatIsNotBytesEndsTheTier) {
    const DataSet data = siftLikeData(kCounts, 16, 7);
    const int32_t K = 6;
    TempDir dir;
    for (const char* value : {"256", "-0", "-0.0", "0.5", "1e300", "-1"}) {
        for (const int32_t g : {K, 20, 47}) {
            const std::vector<std::string> texts = withValue(data, kCounts, g, 3, value);
            const std::string what = std::string(value) + " at point " + std::to_string(g);
            const EngineRun want = runWithoutTier(dir, texts, K, 15, 0.01f);
            const ThreadScope threads(GetParam());
            expectSameRun(runEngine(dir, texts, K, 15, 0.01f, 0.0f), want, what);
            EXPECT_EQ(tierCount(dir, texts, K, GetParam()), g) << what;
        }
    }
}

// A line that does not parse among K..8K-1 ends the tier before it: the
// factorisation meets it where it meets it without the tier.
TEST_P(ByteTier, ALineThatDoesNotParseFailsAsWithoutTheTier) {
    const DataSet data = siftLikeData(kCounts, 16, 9);
    const int32_t K = 6;
    const std::vector<std::string> texts = withValue(data, kCounts, 30, 2, "x");
    TempDir dir;
    auto message = [&](auto run) {
        try {
            run();
        } catch (const DescriptorFileError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    const std::string want = message([&] { runWithoutTier(dir, texts, K, 15, 0.01f); });
    ASSERT_NE(want, "");
    const ThreadScope threads(GetParam());
    EXPECT_EQ(message([&] { runEngine(dir, texts, K, 15, 0.01f, 0.0f); }), want);
    EXPECT_EQ(tierCount(dir, texts, K, GetParam()), 30);
}

// A cache of more values than a thread takes alone (2^20), so that the
// check and the narrowing in place run in slices and waves on the team:
// every byte lands where one pass from the front puts it, and one value
// that is not a byte, in the last thread's slice, keeps the doubles.
TEST_P(ByteTier, LargeCacheNarrowedInPlaceOnEveryThreadCount) {
    const int32_t M = 128;
    const int64_t K = 25000;  // 3.2 million values: the first 2^20, then one wave
    std::vector<double> cache(static_cast<size_t>(K * M));
    for (size_t i = 0; i < cache.size(); ++i)
        cache[i] = static_cast<double>((i * 131 + i / 7) % 256);
    const std::vector<uint8_t> want(cache.begin(), cache.end());
    std::vector<double> notBytes = cache;
    notBytes[notBytes.size() - 3] = 0.5;
    const CachedPoints wide = cachedPoints(notBytes, &notBytes, M, K, {}, {}, GetParam());
    EXPECT_EQ(wide.bytes, nullptr);
    EXPECT_EQ(wide.wide, notBytes.data());
    const CachedPoints c = cachedPoints(cache, &cache, M, K, {}, {}, GetParam());
    ASSERT_EQ(c.count, K);
    if (GetParam() <= 1 && !chi2ReadsBytes()) {
        EXPECT_EQ(c.bytes, nullptr);  // one thread on the plain path keeps the doubles
        return;
    }
    ASSERT_NE(c.bytes, nullptr);
    EXPECT_EQ(std::memcmp(c.bytes, want.data(), want.size()), 0);
}

// The cache as the pipeline fills it (bytes straight from the files while
// they are bytes, doubles from the files again once a point is not), with
// the tier behind it: every run against the run with nothing cached, bit for
// bit, for K below, at and past the ends of files, on byte data, on byte data
// with a point that is not bytes first, in a middle file or last (where the
// tier meets it or the cache takes it in), and on data that is not bytes.
TEST_P(ByteTier, FilledCacheSameBitsAsNothingCached) {
    const DataSet bytes = siftLikeData(kCounts, 24, 11);
    const DataSet floats = randomData(kCounts, 24, 12);
    struct Case {
        std::string what;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"bytes", bytes.fileTexts},
        {"0.5 first", withValue(bytes, kCounts, 0, 5, "0.5")},
        {"-0 in file 3", withValue(bytes, kCounts, 44, 0, "-0")},
        {"256 last", withValue(bytes, kCounts, 78, 23, "256")},
        {"floats", floats.fileTexts},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const EngineRun want = runWithoutTier(dir, c.texts, 0, 19, 1.0f / 2000.0f);
        for (const int32_t K : {1, 9, 16, 17, 18, 40, 49, 78, 79}) {
            const ThreadScope threads(GetParam());
            expectSameRun(runEngineFilled(dir, c.texts, K, 19, 1.0f / 2000.0f, 0.0f), want,
                          c.what + ", K = " + std::to_string(K));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, ByteTier, ::testing::ValuesIn(threadCountsUnderTest()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "threads";
                         });

}  // namespace
}  // namespace tess::test
