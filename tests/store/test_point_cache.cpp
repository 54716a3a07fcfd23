// The cached count and the filling of the point cache.
#include <gtest/gtest.h>

#include <limits>

#include "point_access.h"
#include "store_fixture.h"

namespace tess::test {
namespace {

const std::string kNoRoomWarning =
    "warning: the memory budget leaves no room for the point cache; every point will be read "
    "from the files\n";

TEST(CachedCount, BudgetFormula) {
    constexpr int32_t big = std::numeric_limits<int32_t>::max();
    struct Case {
        double budgetBytes;
        int32_t n, M, rank, K;
        bool warning;
    } const cases[] = {
        {14e9, 100000, 128, 50, 100000, false},  // capped at n
        {1e9, 2000000, 128, 50, 146484, false},  // quotient 146484.375, truncated
        {2e9, 500000, 128, 100, 500000, false},
        {1e9, 2000000, 128, 100, 0, true},  // G alone exceeds the budget
        {0.0, 10, 4, 1, 0, true},
        {0.0, 0, 4, 0, 0, false},       // nothing to cache, nothing missing
        {1000.0, 1, 128, 0, 0, false},  // room, but less than one point
        {1e12, big, 1, big, 0, true},   // n x 8 x rank far beyond 64 bits
        {1e30, big, 1, 1, big, false},
        {std::numeric_limits<double>::quiet_NaN(), 10, 4, 1, 0, true},
        {12345.6, 1000, 3, 1, 155, false},  // fractional budget: 3728.32 / 24
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budgetBytes);
        RecordedLines err;
        EXPECT_EQ(cachedCount(c.budgetBytes, c.n, c.M, c.rank, err), c.K);
        EXPECT_EQ(err.err(), c.warning ? kNoRoomWarning : "");
    }
}

// Line counts 3, 5 and 5 with four values a point; the last file lacks its
// final newline.
std::vector<std::string> threeFiles() {
    std::string last = pointLines(8, 5, 4);
    last.pop_back();
    return {pointLines(0, 3, 4), pointLines(3, 5, 4), last};
}

// What the next line read from stream f gives ("<none>" when it fails).
std::string nextLine(const OpenedFiles& files, std::size_t f) {
    std::string line;
    return std::getline(files.streams[f]->in, line) ? line : "<none>";
}

TEST(FillCache, FirstKPointsInGlobalOrderAndStreamsLeftForTheReaders) {
    struct Case {
        int32_t K;
        std::size_t last;       // file L
        std::string lineAfter;  // what file L delivers next
    } const cases[] = {
        {2, 0, pointLine(2, 4)},   {3, 0, "<none>"},  // ends exactly at a file's end
        {4, 1, pointLine(4, 4)},   {8, 1, "<none>"},
        {10, 2, pointLine(10, 4)}, {13, 2, "<none>"},  // K = n
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.K);
        TempDir tmp;
        OpenedFiles files = openCounted(tmp, threeFiles());
        ASSERT_EQ(files.counts, (std::vector<int32_t>{3, 5, 5}));
        // Move the files after L so that any touch would show.
        std::vector<std::streampos> positions(3);
        for (std::size_t f = c.last + 1; f < 3; ++f) {
            nextLine(files, f);
            positions[f] = files.streams[f]->in.tellg();
        }

        RecordedLines err;
        const std::vector<double> cache = fillCache(files.streams, files.counts, 4, c.K, err);
        EXPECT_EQ(err.err(), "total point : " + std::to_string(c.K) + "\n");
        ASSERT_EQ(cache.size(), std::size_t(c.K) * 4);
        for (int32_t g = 0; g < c.K; ++g) {
            for (int32_t f = 0; f < 4; ++f) EXPECT_EQ(cache[g * 4 + f], g * 100 + f);
        }
        for (std::size_t f = 0; f < c.last; ++f) {
            EXPECT_TRUE(files.streams[f]->in.good());
            EXPECT_EQ(nextLine(files, f), pointLine(f == 0 ? 0 : 3, 4));
        }
        EXPECT_EQ(nextLine(files, c.last), c.lineAfter);
        for (std::size_t f = c.last + 1; f < 3; ++f) {
            EXPECT_EQ(files.streams[f]->in.tellg(), positions[f]);
        }
    }
}

TEST(FillCache, ZeroPointsTouchesNoStream) {
    TempDir tmp;
    OpenedFiles files = openCounted(tmp, threeFiles());
    for (std::size_t f = 0; f < 3; ++f) nextLine(files, f);
    RecordedLines err;
    EXPECT_TRUE(fillCache(files.streams, files.counts, 4, 0, err).empty());
    EXPECT_EQ(err.err(), "total point : 0\n");
    EXPECT_EQ(nextLine(files, 0), pointLine(1, 4));
    EXPECT_EQ(nextLine(files, 1), pointLine(4, 4));
}

TEST(FillCache, PassesOverEmptyAndMissingFilesAndReadsOnlyMValues) {
    TempDir tmp;
    OpenedFiles files = openCounted(tmp, {"1 2\n3 4 99 98\n", "", "5 6 garbage\n7 8"});
    files.streams.insert(files.streams.begin() + 1, unopened());  // never opened
    files.counts.insert(files.counts.begin() + 1, 0);
    RecordedLines err;
    EXPECT_EQ(fillCache(files.streams, files.counts, 2, 4, err),
              (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(nextLine(files, 2), "<none>");   // the empty file, rewound
    EXPECT_TRUE(files.streams[1]->in.fail());  // the missing one stays failed
}

TEST(FillCache, ReportsMalformedLinesAndShortFiles) {
    TempDir tmp;
    OpenedFiles files = openCounted(tmp, {"1 2\n3 4\n", "5 6\n7 x\n"});
    try {
        RecordedLines err;
        fillCache(files.streams, files.counts, 2, 4, err);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  files.streams[1]->path + ":2: value 2: 'x' is not a number");
    }

    // A file cut short after it was counted.
    OpenedFiles cut = openCounted(tmp, {"1 2\n3 4\n5 6\n"});
    tmp.write("img001_sift_data", "1 2\n");
    try {
        RecordedLines err;
        fillCache(cut.streams, cut.counts, 2, 3, err);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(
            std::string(e.what()).find(cut.streams[0]->path + ": the file delivers only 1 lines"),
            std::string::npos)
            << e.what();
    }
}

TEST(RetrieveData, BudgetInDecimalGigabytes) {
    TempDir tmp;
    OpenedFiles files = openCounted(tmp, threeFiles());
    {
        RecordedLines err;
        EXPECT_EQ(retrieve_data(files.streams, files.counts, 13, 4, 50, 1, err).size(), 13u * 4);
        EXPECT_EQ(err.err(), "total point : 13\n");
    }
    RecordedLines err;
    EXPECT_TRUE(retrieve_data(files.streams, files.counts, 13, 4, 50, 0, err).empty());
    EXPECT_EQ(err.err(), kNoRoomWarning + "total point : 0\n");
}

}  // namespace
}  // namespace tess::test
