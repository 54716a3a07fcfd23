// PointReader: the point at a position from the cache or its file, the
// choice between the next line and a reach from the file start, restarts,
// and the typed errors of descriptor files.
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include "descriptor_errors.h"
#include "point_access.h"
#include "point_reader.h"
#include "store_fixture.h"

namespace tess::test {
namespace {

using test::openCounted;
using test::pointLine;
using test::pointLines;
using test::TempDir;

constexpr int32_t kM = 2;

// The values pointLine(g, 2) stands for.
std::vector<double> pointValues(int32_t g) {
    return {g * 100.0, g * 100.0 + 1};
}

std::vector<double> values(const double* point) {
    return {point[0], point[1]};
}

// Line counts 2, 0, 3, 1: an empty file between two others.
std::vector<std::string> files2031() {
    return {pointLines(0, 2, kM), "", pointLines(2, 3, kM), pointLines(5, 1, kM)};
}

std::vector<double> cacheOf(int32_t K) {
    std::vector<double> cache;
    for (int32_t g = 0; g < K; ++g)
        for (const double v : pointValues(g)) cache.push_back(v);
    return cache;
}

// Every order of a few kinds, every cached count: each position gives its
// point, from the cache row itself when cached and from the buffer
// otherwise.
TEST(PointReader, DeliversEveryPointAtItsPosition) {
    TempDir tmp;
    test::OpenedFiles files = openCounted(tmp, files2031());
    const int32_t n = 6;
    std::vector<int32_t> forward(n), backward(n);
    std::iota(forward.begin(), forward.end(), 0);
    std::iota(backward.rbegin(), backward.rend(), 0);
    const std::vector<std::vector<int32_t>> orders = {forward, backward, {0, 4, 1, 2, 3, 5}};
    for (int32_t K = 0; K <= n; ++K) {
        const std::vector<double> cache = cacheOf(K);
        PointReader reader(files.streams, files.counts, cache, kM);
        EXPECT_EQ(reader.cachedCount(), K);
        for (const std::vector<int32_t>& order : orders) {
            for (int32_t position = 0; position < n; ++position) {
                const int32_t g = order[position];
                SCOPED_TRACE("K = " + std::to_string(K) + ", g = " + std::to_string(g));
                double buffer[kM] = {-1, -1};
                const double* point = reader.point(order, position, buffer);
                EXPECT_EQ(values(point), pointValues(g));
                EXPECT_EQ(point, g < K ? cache.data() + g * kM : buffer);
            }
            reader.restart();
        }
    }
}

// A run of points that follow each other is read line after line from the
// open stream; a cached point, a gap or a restart sends the reader back to
// the file's start. Rewriting a file behind the reader's back shows which:
// the stream still holds the old bytes, a rewind reads the new ones.
TEST(PointReader, ReadsRunsAsNextLinesAndReachesOtherwise) {
    TempDir tmp;
    test::OpenedFiles files = openCounted(tmp, {pointLines(0, 4, kM)});
    const std::vector<double> cache = cacheOf(1);
    const std::vector<int32_t> order = {1, 2, 0, 3, 1, 3};
    PointReader reader(files.streams, files.counts, cache, kM);
    double buffer[kM];
    auto at = [&](int32_t position) { return values(reader.point(order, position, buffer)); };

    EXPECT_EQ(at(0), pointValues(1));                      // reached
    tmp.write("img001_sift_data", pointLines(10, 4, kM));  // as many lines, other values
    EXPECT_EQ(at(1), pointValues(2));                      // next line: the old bytes
    EXPECT_EQ(at(2), pointValues(0));                      // cached
    EXPECT_EQ(at(3), pointValues(13));  // after a cached point: reached, new bytes
    EXPECT_EQ(at(4), pointValues(11));  // a step back: reached
    EXPECT_EQ(at(5), pointValues(13));  // a gap: reached

    const std::vector<int32_t> run = {2, 3};
    EXPECT_EQ(values(reader.point(run, 0, buffer)), pointValues(12));
    reader.restart();
    tmp.write("img001_sift_data", pointLines(20, 4, kM));
    EXPECT_EQ(values(reader.point(run, 1, buffer)), pointValues(23));  // reached after restart
}

TEST(PointReader, RestartRewindsTheStreamReadLast) {
    TempDir tmp;
    test::OpenedFiles files = openCounted(tmp, files2031());
    const std::vector<double> none;
    PointReader reader(files.streams, files.counts, none, kM);
    double buffer[kM];
    reader.point({3}, 0, buffer);
    reader.restart();
    std::string line;
    ASSERT_TRUE(std::getline(files.streams[2]->in, line));
    EXPECT_EQ(line, pointLine(2, kM));
}

TEST(PointReader, FaultsOfTheFiles) {
    TempDir tmp;
    test::OpenedFiles files =
        openCounted(tmp, {pointLines(0, 2, kM), "1 2\n3 x\n", pointLines(4, 3, kM)});
    tmp.write("img003_sift_data", pointLines(4, 1, kM));  // cut after counting
    const std::string& bad = files.streams[1]->path;
    const std::string& cut = files.streams[2]->path;
    const std::vector<double> none;
    PointReader reader(files.streams, files.counts, none, kM);
    double buffer[kM];
    struct Case {
        std::vector<int32_t> order;  // the last position is the faulty one
        std::string path;
        int64_t line;
        std::string message;
    };
    const Case cases[] = {
        {{3}, bad, 2, bad + ":2: "},
        {{2, 3}, bad, 2, bad + ":2: "},  // as the next line
        {{6}, cut, 2, cut + ": the file delivers only 1 lines but was counted with 3"},
        {{4, 5}, cut, 2, cut + ": the file delivers only 1 lines but was counted with 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        reader.restart();
        for (size_t p = 0; p + 1 < c.order.size(); ++p)
            reader.point(c.order, static_cast<int32_t>(p), buffer);
        try {
            reader.point(c.order, static_cast<int32_t>(c.order.size() - 1), buffer);
            ADD_FAILURE() << "no exception";
        } catch (const DescriptorFileError& e) {
            EXPECT_EQ(e.path(), c.path);
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    reader.restart();
    EXPECT_THROW(reader.point({7}, 0, buffer), std::out_of_range);
    EXPECT_THROW(reader.point({-1}, 0, buffer), std::out_of_range);
}

// The cache fill throws the same typed errors as the reader.
TEST(FillCache, FaultsAreDescriptorFileErrors) {
    TempDir tmp;
    test::OpenedFiles files = openCounted(tmp, {pointLines(0, 2, kM), "1 2\n3 x\n"});
    RecordedLines quiet;
    try {
        fillCache(files.streams, files.counts, kM, 4, quiet);
        ADD_FAILURE() << "no exception";
    } catch (const DescriptorFileError& e) {
        EXPECT_EQ(e.path(), files.streams[1]->path);
        EXPECT_EQ(e.line(), 2);
    }
}

}  // namespace
}  // namespace tess::test
