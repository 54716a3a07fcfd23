// The file cursor: reach_point, readNextLine and parseCursorLine.
#include <gtest/gtest.h>

#include <numeric>

#include "point_access.h"
#include "store_fixture.h"

namespace tess::test {
namespace {

// Line counts 3, 5, 0, 5 with two values a point: an empty file between two
// others, and a last line without newline.
std::vector<std::string> files3505() {
    // Points are numbered across the files in order: 0 to 2, 3 to 7, none in the third file, and 8
    // to 12 here.
    std::string last = pointLines(8, 5, 2);
    last.pop_back();
    return {pointLines(0, 3, 2), pointLines(3, 5, 2), "", last};
}

TEST(ReachPoint, LocatesEveryPointThroughTheOrder) {
    TempDir tmp;
    OpenedFiles files = openCounted(tmp, files3505());
    ASSERT_EQ(files.counts, (std::vector<int32_t>{3, 5, 0, 5}));
    std::vector<int32_t> order(13);
    std::iota(order.rbegin(), order.rend(), 0);  // position p holds point 12 - p

    // fileOf is indexed by point and firstOf by file. Entry 2 of firstOf is never looked up, since
    // no point lies in the empty file.
    const int32_t fileOf[] = {0, 0, 0, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3};
    const int32_t firstOf[] = {0, 3, 3, 8};
    // One cursor serves the whole loop while the points run backwards from 12 to 0, so each reach
    // has to get to a line before the one just read, in the same file or an earlier one.
    FileCursor cursor;
    for (int32_t position = 0; position < 13; ++position) {
        const int32_t g = order[position];
        SCOPED_TRACE(g);
        // Reset on each pass, so that a first index left from the previous point cannot pass the
        // check.
        int32_t first = -1;
        reach_point(cursor, first, files.counts, order, files.streams, position);
        EXPECT_EQ(cursor.fileIndex, fileOf[g]);
        EXPECT_EQ(cursor.current, files.streams[fileOf[g]].get());
        EXPECT_EQ(first, firstOf[fileOf[g]]);
        // The point's own line counts as consumed: point 9 in file 3 gives 9 - 8 + 1 = 2.
        EXPECT_EQ(cursor.linesConsumed, g - first + 1);
        EXPECT_EQ(cursor.line, pointLine(g, 2));
    }

    // g = 9: file 3 (first index 8), two lines consumed, the stream just after
    // its second line.
    int32_t first = -1;
    reach_point(cursor, first, files.counts, order, files.streams, 3);
    std::string line;
    ASSERT_TRUE(std::getline(cursor.current->in, line));
    EXPECT_EQ(line, pointLine(10, 2));

    // With 13 points the valid values are 0 to 12, so these two orders hold the nearest value
    // outside each end.
    EXPECT_THROW(reach_point(cursor, first, files.counts, {13}, files.streams, 0),
                 std::out_of_range);
    EXPECT_THROW(reach_point(cursor, first, files.counts, {-1}, files.streams, 0),
                 std::out_of_range);
}

TEST(ReadNextLine, WalksAllPointsAcrossFilesAndStopsAtTheLast) {
    TempDir tmp;
    OpenedFiles files = openCounted(tmp, files3505());
    files.streams.push_back(unopened());  // trailing unopened file
    files.counts.push_back(0);
    // Starting at point 1, the walk crosses into file 1 at point 3, and at point 8 it must pass
    // over the empty file 2 to reach file 3.
    const std::vector<int32_t> order = {1};
    FileCursor cursor;
    int32_t first = 0;
    reach_point(cursor, first, files.counts, order, files.streams, 0);
    for (int32_t g = 2; g < 13; ++g) {
        readNextLine(cursor, files.counts, files.streams);
        EXPECT_EQ(cursor.line, pointLine(g, 2)) << g;
    }
    EXPECT_EQ(cursor.fileIndex, 3);
    EXPECT_EQ(cursor.linesConsumed, 5);
    // The files left behind are rewound.
    std::string line;
    // The walk read this file to its end, so without the rewind this getline would fail instead of
    // giving point 3.
    ASSERT_TRUE(std::getline(files.streams[1]->in, line));
    EXPECT_EQ(line, pointLine(3, 2));

    // Point 12 was the last one. The error must name file 3, and the cursor must stay there rather
    // than move on to the unopened file behind it.
    try {
        readNextLine(cursor, files.counts, files.streams);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(files.streams[3]->path), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(cursor.fileIndex, 3);
    EXPECT_EQ(cursor.current, files.streams[3].get());
}

TEST(FileCursor, FileShorterThanCountedIsAnErrorNamingIt) {
    TempDir tmp;
    OpenedFiles files = openCounted(tmp, {pointLines(0, 2, 2), pointLines(2, 3, 2)});
    // The counts taken at opening still say 3 for this file, which now holds only point 2.
    tmp.write("img002_sift_data", pointLines(2, 1, 2));  // cut after counting
    const std::string name =
        files.streams[1]->path + ": the file delivers only 1 lines but was counted with 3";
    FileCursor cursor;
    int32_t first = 0;
    auto expectShort = [&](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    };
    // Point 3 would be the file's second line, so the reach itself runs out of lines.
    expectShort([&] { reach_point(cursor, first, files.counts, {3}, files.streams, 0); });
    // Point 2 is the one line left, so this reach succeeds and the shortage shows only at the next
    // line.
    reach_point(cursor, first, files.counts, {2}, files.streams, 0);
    expectShort([&] { readNextLine(cursor, files.counts, files.streams); });
}

TEST(ParseCursorLine, ParsesAndNamesPathAndLine) {
    TempDir tmp;
    OpenedFiles files = openCounted(tmp, {"1 2\n3 4 5\n", "6\n7 8\n"});
    FileCursor cursor;
    int32_t first = 0;
    double point[2] = {};
    reach_point(cursor, first, files.counts, {1}, files.streams, 0);
    parseCursorLine(cursor, point, 2);  // only the first two values are read
    EXPECT_EQ(point[0], 3.0);
    EXPECT_EQ(point[1], 4.0);

    // Moves from the last line of the first file to "6" in the second. Reading that line succeeds;
    // only parsing it for two values fails.
    readNextLine(cursor, files.counts, files.streams);
    try {
        parseCursorLine(cursor, point, 2);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  files.streams[1]->path + ":1: the line holds 1 numbers, 2 expected");
    }
}

}  // namespace
}  // namespace tess::test
