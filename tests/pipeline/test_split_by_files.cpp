// How the points are shared out between ranks: whole files, the boundary
// nearest to an even share, every rank's range after the one before; the
// records of binary inputs in even shares.
#include <gtest/gtest.h>

#include "descriptor_pipeline.h"

namespace tess::test {
namespace {

TEST(SplitByFiles, WholeFilesNearestAnEvenShare) {
    struct Case {
        const char* name;
        std::vector<int32_t> lineCounts;
        int32_t ranks;
        std::vector<int64_t> starts;
    };
    const std::vector<Case> cases = {
        {"equal files, one a rank", {10, 10, 10, 10}, 4, {0, 10, 20, 30, 40}},
        {"one rank", {3, 0, 5}, 1, {0, 8}},
        {"uneven with empty files", {13, 0, 1, 40, 0, 25, 7, 3}, 3, {0, 14, 54, 89}},
        {"one large file", {1, 100, 1}, 3, {0, 1, 101, 102}},
        {"fewer files than ranks", {1, 0, 2}, 4, {0, 0, 1, 3, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitByFiles(c.lineCounts, c.ranks), c.starts) << c.name;
}

TEST(SplitByRecords, EvenSharesWhateverTheFiles) {
    EXPECT_EQ(splitByRecords(8, 1), (std::vector<int64_t>{0, 8}));
    EXPECT_EQ(splitByRecords(89, 3), (std::vector<int64_t>{0, 29, 59, 89}));
    EXPECT_EQ(splitByRecords(40, 4), (std::vector<int64_t>{0, 10, 20, 30, 40}));
    EXPECT_EQ(splitByRecords(3, 4), (std::vector<int64_t>{0, 0, 1, 2, 3}));
    // 64-bit products: n x r past 2^31.
    EXPECT_EQ(splitByRecords(2147483647, 2), (std::vector<int64_t>{0, 1073741823, 2147483647}));
}

}  // namespace
}  // namespace tess::test
