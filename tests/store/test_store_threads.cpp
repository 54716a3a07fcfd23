// The line counting and the cache fill with 1, 2, 3 and all threads: the same
// counts, messages, cache bits and stream positions as one thread, and of
// several bad lines (a malformed one, a file shorter than counted) in
// different files, the one of the lowest point reported.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <numeric>
#include <string>
#include <system_error>
#include <vector>

#include "descriptor_errors.h"
#include "descriptor_files.h"
#include "point_access.h"
#include "same_bits.h"
#include "store_fixture.h"
#include "thread_scope.h"

namespace tess::test {
namespace {

class StoreThreads : public ::testing::TestWithParam<int> {};

// Ten files of uneven lengths (empty ones among them), the last line of the
// last one without a line end.
std::vector<std::string> unevenFiles() {
    const std::vector<int32_t> counts = {4, 0, 7, 1, 0, 0, 9, 3, 5, 2};
    std::vector<std::string> texts;
    int32_t first = 0;
    for (const int32_t c : counts) {
        texts.push_back(pointLines(first, c, 5));
        first += c;
    }
    texts.back().pop_back();
    return texts;
}

struct Filled {
    std::string messages;
    std::vector<int32_t> counts;
    std::vector<double> cache;
    std::string error;
    std::vector<std::string> nextLines;  // what each stream reads next
};

// Counts the files, replaces them by `changed` (when given) and fills a cache
// of K points.
Filled fill(const TempDir& dir, const std::vector<std::string>& texts,
            const std::vector<std::string>& changed, int32_t K) {
    Filled out;
    const std::vector<std::string> paths = writeDescriptorFiles(dir, texts);
    RecordedLines err;
    StreamList streams = openFiles(paths, err);
    int32_t M = 0;
    out.counts = countLines(streams, M, err);
    for (size_t f = 0; f < changed.size(); ++f) {
        std::ofstream rewrite(paths[f], std::ios::binary | std::ios::trunc);
        rewrite << changed[f];
    }
    try {
        out.cache = fillCache(streams, out.counts, M, K, err);
    } catch (const DescriptorFileError& e) {
        out.error = e.what();
    }
    out.nextLines = nextLines(streams);
    out.messages = err.err();
    return out;
}

TEST_P(StoreThreads, SameCountsCacheAndPositionsAsOneThread) {
    const std::vector<std::string> texts = unevenFiles();
    TempDir dir;
    for (int32_t K = 0; K <= 31; ++K) {
        const auto [one, many] =
            oneThreadThenMany(GetParam(), [&] { return fill(dir, texts, {}, K); });
        EXPECT_EQ(many.messages, one.messages) << K;
        EXPECT_EQ(many.counts, one.counts) << K;
        EXPECT_TRUE(sameBits(many.cache, one.cache)) << K;
        EXPECT_EQ(many.nextLines, one.nextLines) << K;
        EXPECT_EQ(many.error, "") << K;
    }
}

TEST_P(StoreThreads, FirstBadLineInGlobalOrderIsReported) {
    const std::vector<std::string> texts = unevenFiles();
    std::vector<std::string> bad = texts;
    bad[2] = pointLines(4, 5, 5) + "1 2\n" + pointLines(10, 1, 5);  // line 6 short
    bad[6] = pointLines(12, 2, 5) + "x\n" + pointLines(15, 6, 5);   // line 3 malformed
    bad[8] = pointLines(24, 2, 5);                                  // 2 lines of 5
    TempDir dir;
    int errors = 0;
    for (int32_t K = 0; K <= 31; ++K) {
        const auto [one, many] =
            oneThreadThenMany(GetParam(), [&] { return fill(dir, texts, bad, K); });
        EXPECT_EQ(many.error, one.error) << K;
        EXPECT_EQ(many.messages, one.messages) << K;
        errors += !one.error.empty();
    }
    EXPECT_EQ(errors, 31 - 9);  // every K past point 9 meets the short line of file 3
}

// A file whose reading fails (/proc/self/mem read from its start: EIO) is
// a read error naming it: in the counting, the first such file in list
// order, after the lines of the files before it; in the cache fill, rather
// than a file shorter than counted.
TEST_P(StoreThreads, ReadErrorsNameTheFirstUnreadableFile) {
    const std::string unreadable = "/proc/self/mem";
    const std::string readError =
        "cannot read descriptor file '" + unreadable + "': " + std::generic_category().message(EIO);
    TempDir dir;
    std::vector<std::string> paths = writeDescriptorFiles(
        dir, {pointLines(0, 3, 5), "", pointLines(3, 4, 5), "", pointLines(7, 2, 5)});
    paths[1] = paths[3] = unreadable;
    struct Outcome {
        std::string messages;
        std::string countError;
        std::string fillError;
    };
    auto run = [&] {
        Outcome out;
        RecordedLines err;
        StreamList streams = openFiles(paths, err);
        int32_t M = 0;
        try {
            countLines(streams, M, err);
        } catch (const DescriptorFileError& e) {
            out.countError = e.what();
        }
        try {
            fillCache(streams, {3, 4, 4, 0, 2}, 5, 13, err);
        } catch (const DescriptorFileError& e) {
            out.fillError = e.what();
        }
        EXPECT_EQ(fillCache(streams, {3, 4, 4, 0, 2}, 5, 3, err).size(), 15u);
        out.messages = err.err();
        return out;
    };
    const auto [one, many] = oneThreadThenMany(GetParam(), run);
    std::string opened;
    for (const std::string& path : paths) opened += path + "\n";
    EXPECT_EQ(one.messages.substr(0, opened.size() + 19), opened + "file 0 has 3 lines\n");
    EXPECT_EQ(one.countError, readError);
    EXPECT_EQ(one.fillError, readError);
    EXPECT_EQ(many.messages, one.messages);
    EXPECT_EQ(many.countError, one.countError);
    EXPECT_EQ(many.fillError, one.fillError);
}

// Files written with a space after every value, whose feature size counts
// one more (checkFeatureLine): a line of one value fewer is read with 0.0
// last, in the threaded cache fill as in one thread, and of two bad lines
// the first in global order is reported, its control byte escaped.
TEST_P(StoreThreads, TrailingSpaceFilesReadAsByOneThread) {
    const std::vector<std::string> good = {"1 2 3 \n4 5 6 7 \n", "", "8 9 10 \n11 12 13 \n",
                                           "14 15 16 17 \n"};
    std::vector<std::string> bad = good;
    bad[2] = "8 9 10 \n11 1\x01 13 \n";
    bad[3] = "14 x 16 \n15 16 17 \n";
    TempDir dir;
    auto run = [&](const std::vector<std::string>& texts) {
        Filled out;
        RecordedLines err;
        StreamList streams = openFiles(writeDescriptorFiles(dir, texts), err);
        int32_t M = 0;
        out.counts = countLines(streams, M, err);
        checkFeatureLine(streams, out.counts, dir.path().string());
        try {
            out.cache = fillCache(streams, out.counts, M, 5, err);
        } catch (const DescriptorFileError& e) {
            out.error = e.what();
        }
        out.messages = err.err();
        return out;
    };
    const auto [ones, manys] =
        oneThreadThenMany(GetParam(), [&] { return std::pair(run(good), run(bad)); });
    const auto& [one, oneBad] = ones;
    ASSERT_EQ(one.cache.size(), 20u);
    EXPECT_EQ(std::vector<double>(one.cache.begin(), one.cache.begin() + 8),
              (std::vector<double>{1, 2, 3, 0, 4, 5, 6, 7}));
    EXPECT_NE(oneBad.error.find(":2: "), std::string::npos) << oneBad.error;
    EXPECT_NE(oneBad.error.find("'1\\x01'"), std::string::npos) << oneBad.error;
    const auto& [many, manyBad] = manys;
    EXPECT_TRUE(sameBits(many.cache, one.cache));
    EXPECT_EQ(many.messages, one.messages);
    EXPECT_EQ(manyBad.error, oneBad.error);
    EXPECT_EQ(manyBad.messages, oneBad.messages);
}

INSTANTIATE_TEST_SUITE_P(, StoreThreads, ::testing::ValuesIn(threadCountsUnderTest()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "threads";
                         });

}  // namespace
}  // namespace tess::test
