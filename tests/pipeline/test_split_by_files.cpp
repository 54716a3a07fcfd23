// How the points are shared out between ranks: whole files, the boundary
// nearest to an even share, every rank's range after the one before.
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

}  // namespace
}  // namespace tess::test
