// The factors of the golden descriptor folders, exact to the bit, whatever
// part of the points the cache holds and however many columns a pass computes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>

#include "descriptor_files.h"
#include "engine_fixture.h"
#include "file_naming.h"
#include "point_access.h"
#include "same_bits.h"
#include "tessfact_light.h"

namespace tess::test {
namespace {

const std::string kGolden = std::string(TESS_SOURCE_DIR) + "/tests/data/golden/tessbatch/";

std::vector<double> readHexDoubles(const std::string& path) {
    std::ifstream in(path);
    std::vector<double> values;
    std::string word;
    while (in >> word) values.push_back(std::strtod(word.c_str(), nullptr));
    return values;
}

std::vector<int32_t> readIntegers(const std::string& path) {
    std::ifstream in(path);
    std::vector<int32_t> values;
    int32_t v;
    while (in >> v) values.push_back(v);
    return values;
}

struct GoldenCase {
    const char* name;
    std::vector<int32_t> cachedCounts;  // K = 0 and n are always run as well
};

// messy: 59 points, 16 values, files of 5, 2, 4, 0, 5, ... lines (K = 3 ends
// inside file 0, 5 at its end, 11 just before an empty file).
// tiny_values: 80 points, 32 values, subnormal and -0 entries in G.
TEST(GoldenFactor, EveryCachedCountGivesTheGoldenFactor) {
    const std::vector<GoldenCase> cases = {{"messy", {3, 5, 11, 30, 58}},
                                           {"tiny_values", {1, 6, 40, 79}}};
    for (const GoldenCase& c : cases) {
        const std::string base = kGolden + c.name;
        const std::vector<double> wantG = readHexDoubles(base + "/expected/G_hex");
        const std::vector<int32_t> wantP = readIntegers(base + "/expected/P_20");
        const int32_t n = static_cast<int32_t>(wantP.size());
        ASSERT_GT(n, 0) << c.name;
        ASSERT_EQ(wantG.size(), static_cast<size_t>(n) * 50) << c.name;

        std::vector<int32_t> counts = c.cachedCounts;
        counts.push_back(0);
        counts.push_back(n);
        // Lookahead B > 1 computes several columns a pass: the same bits.
        for (const int32_t K : counts)
            for (const int32_t B : {0, 1, 2, 7, 32}) {
                const std::string what =
                    std::string(c.name) + " K = " + std::to_string(K) + " B = " + std::to_string(B);
                PivotSettings pivot;
                pivot.lookahead = B;
                RecordedLines quietOut;
                StreamList streams = openFiles(dirList(base + "/lala/", 20, quietOut), quietOut);
                int32_t M = 0;
                const std::vector<int32_t> lineCounts = countLines(streams, M, quietOut);
                ASSERT_EQ(std::accumulate(lineCounts.begin(), lineCounts.end(), 0), n);
                const std::vector<double> cache = fillCache(streams, lineCounts, M, K, quietOut);
                std::vector<double> G(static_cast<size_t>(n) * 50, 0.0);
                int32_t rank = 50;
                const std::vector<int32_t> P = tessfactLightLines(
                    streams, lineCounts, G, n, M, 0.5f, rank, 0.0f, cache, nullptr, pivot);
                EXPECT_EQ(rank, 50) << what;
                EXPECT_EQ(P, wantP) << what;
                EXPECT_TRUE(sameBits(G, wantG)) << what;
            }
    }
}

}  // namespace
}  // namespace tess::test
