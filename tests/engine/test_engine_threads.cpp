// The engine with 1, 2, 3 and all threads gives the bits, the progress and
// the first error of one thread: every cached count (the cache ending at a
// file start, inside a file, at a file end), empty files, ties between
// duplicate points that land in different threads' rows, residuals that go
// negative and NaN past the numerical rank, and bad lines in several files,
// of which the one met first in the one-thread visit order must be
// reported. (engine_tests_plain runs it all again on the plain paths.)
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "descriptor_errors.h"
#include "descriptor_files.h"
#include "engine_fixture.h"
#include "point_access.h"
#include "same_bits.h"
#include "tessfact_light.h"
#include "thread_scope.h"

namespace tess::test {
namespace {

class EngineThreads : public ::testing::TestWithParam<int> {};

void expectSameRun(const EngineRun& got, const EngineRun& want, const std::string& what) {
    EXPECT_EQ(got.rank, want.rank) << what;
    EXPECT_EQ(got.P, want.P) << what;
    EXPECT_TRUE(sameBits(got.G, want.G)) << what;
    EXPECT_EQ(got.progress, want.progress) << what;
}

TEST_P(EngineThreads, SameBitsAsOneThreadForEveryCachedCount) {
    struct Case {
        const char* name;
        DataSet data;
        int32_t maxRank;
        float gamma;
        float tolerance;
    };
    const Case cases[] = {
        {"uneven files", randomData({3, 0, 5, 1, 4, 0, 11}, 7, 21), 9, 0.5f, 0.0f},
        // Past the numerical rank: residuals at or below 0.0, NaN pivots.
        {"rank past n", randomData({6, 1, 0, 7}, 3, 22), 20, 0.5f, -1.0f},
        // Duplicates: equal residuals, ties split between threads.
        {"SIFT-like", siftLikeData({17, 0, 23, 9}, 128, 3), 21, 1.0f / 3000.0f, 0.0f},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (int32_t K = 0; K <= c.data.n; ++K) {
            const auto [one, many] = oneThreadThenMany(GetParam(), [&] {
                return runEngine(dir, c.data.fileTexts, K, c.maxRank, c.gamma, c.tolerance);
            });
            expectSameRun(many, one, std::string(c.name) + ", K = " + std::to_string(K));
        }
    }
}

// The files are counted as goodTexts, the first K points cached, then the
// files in dir are replaced by badTexts (a shorter file than counted, lines that do
// not parse) before the factorisation. Returns the error's message and the
// progress written before it ("" when there was none).
std::string failingRun(const TempDir& dir, const std::vector<std::string>& goodTexts,
                       const std::vector<std::string>& badTexts, int32_t K, int32_t maxRank,
                       std::string& progressText) {
    OpenedFiles files = openCounted(dir, goodTexts);
    const int32_t n = std::accumulate(files.counts.begin(), files.counts.end(), 0);
    std::vector<double> cache;
    {
        RecordedLines quiet;
        cache = fillCache(files.streams, files.counts, files.featureSize, K, quiet);
    }
    for (size_t f = 0; f < badTexts.size(); ++f) {
        std::ofstream out(files.streams[f]->path, std::ios::binary | std::ios::trunc);
        out << badTexts[f];
    }
    std::vector<double> G(static_cast<size_t>(n) * maxRank, 0.0);
    int32_t rank = maxRank;
    std::ostringstream progress;
    std::string message;
    try {
        tessfactLightLines(files.streams, files.counts, G, n, files.featureSize, 0.5f, rank, 0.0f,
                           cache, &progress);
    } catch (const DescriptorFileError& e) {
        message = e.what();
    }
    progressText = progress.str();
    return message;
}

// Lines of file f (0-based) replaced: line l (0-based) by text.
std::vector<std::string> withLines(std::vector<std::string> texts,
                                   const std::vector<std::tuple<int, int, std::string>>& changes) {
    for (const auto& [f, l, text] : changes) {
        std::vector<std::string> lines;
        std::istringstream in(texts[static_cast<size_t>(f)]);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        lines[static_cast<size_t>(l)] = text;
        std::string joined;
        for (const std::string& line : lines) joined += line + "\n";
        texts[static_cast<size_t>(f)] = joined;
    }
    return texts;
}

TEST_P(EngineThreads, FirstErrorIsTheOneOfOneThread) {
    const DataSet data = randomData({5, 0, 7, 3, 6, 4}, 4, 31);
    std::vector<std::string> truncated = withLines(data.fileTexts, {{2, 2, "0.5 x 1 2"}});
    truncated[4] = truncated[4].substr(0, truncated[4].find('\n') + 1);  // 1 line of 6
    const std::vector<std::vector<std::string>> bad = {
        withLines(data.fileTexts, {{2, 3, "1 2"}, {4, 0, "a b c d"}, {5, 3, "1 2 3 y"}}),
        withLines(data.fileTexts, {{5, 0, "1 2 3"}, {0, 4, "1 2 3 4e999"}}),
        truncated,
    };
    int errorsSeen = 0;
    TempDir dir;
    for (size_t b = 0; b < bad.size(); ++b) {
        for (int32_t K = 0; K <= data.n; K += 3) {
            for (const int32_t maxRank : {1, 6, 25}) {
                // The error's message and the progress before it.
                const auto [one, many] = oneThreadThenMany(GetParam(), [&] {
                    std::string progress;
                    std::string message =
                        failingRun(dir, data.fileTexts, bad[b], K, maxRank, progress);
                    return std::pair(message, progress);
                });
                const std::string what = "bad set " + std::to_string(b) +
                                         ", K = " + std::to_string(K) + ", rank " +
                                         std::to_string(maxRank);
                EXPECT_EQ(many.first, one.first) << what;
                EXPECT_EQ(many.second, one.second) << what;
                errorsSeen += !one.first.empty();
            }
        }
    }
    EXPECT_GT(errorsSeen, 20);
}

// The files counted and the first K points cached, then the streams of the
// files in `unreadable` replaced by /proc/self/mem, whose reading from its
// start fails (EIO), before the factorisation. Returns the error's message.
std::string unreadableRun(const TempDir& dir, const std::vector<std::string>& texts,
                          const std::vector<size_t>& unreadable, int32_t K) {
    OpenedFiles files = openCounted(dir, texts);
    const int32_t n = std::accumulate(files.counts.begin(), files.counts.end(), 0);
    std::vector<double> cache;
    {
        RecordedLines quiet;
        cache = fillCache(files.streams, files.counts, files.featureSize, K, quiet);
    }
    for (const size_t f : unreadable) {
        auto file = std::make_shared<DescriptorFile>();
        file->path = "/proc/self/mem";
        openDescriptorFile(*file);
        files.streams[f] = file;
    }
    std::vector<double> G(static_cast<size_t>(n) * 4, 0.0);
    int32_t rank = 4;
    try {
        tessfactLightLines(files.streams, files.counts, G, n, files.featureSize, 0.5f, rank, 0.0f,
                           cache, nullptr);
    } catch (const DescriptorFileError& e) {
        return e.what();
    }
    return "";
}

// A file whose reading fails is a read error naming it (not a file shorter
// than counted), for every cached count that leaves it to be read.
TEST_P(EngineThreads, ReadErrorOfAFileIsTheOneOfOneThread) {
    const DataSet data = randomData({5, 0, 7, 3, 6}, 4, 33);
    TempDir dir;
    for (const std::vector<size_t>& unreadable : {std::vector<size_t>{2}, {2, 4}, {4}}) {
        for (int32_t K = 0; K < 12; K += 3) {  // file 2 starts at point 12
            const auto [one, many] = oneThreadThenMany(
                GetParam(), [&] { return unreadableRun(dir, data.fileTexts, unreadable, K); });
            const std::string what =
                "file " + std::to_string(unreadable[0]) + ", K = " + std::to_string(K);
            EXPECT_EQ(one, "cannot read descriptor file '/proc/self/mem': " +
                               std::generic_category().message(EIO))
                << what;
            EXPECT_EQ(many, one) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, EngineThreads, ::testing::ValuesIn(threadCountsUnderTest()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "threads";
                         });

}  // namespace
}  // namespace tess::test
