// Complete runs of tessdesc and dirlist: the result files against the batch
// program's golden files, the settings the arguments give, and the files a
// factor that stops short of the maximum rank leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desc_support.h"

namespace tess::test {
namespace {

int32_t countOf(const std::string& haystack, const std::string& needle) {
    int32_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++count;
    return count;
}

std::string goldenDir(const std::string& name) {
    return std::string(TESS_SOURCE_DIR) + "/tests/data/golden/tessbatch/" + name + "/";
}

// The path list the batch program printed, with its directory string
// replaced by dir.
std::string pathList(const std::string& batchStdout, const std::string& dir) {
    std::string list;
    size_t start = 0;
    for (size_t end; (end = batchStdout.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = batchStdout.substr(start, end - start);
        if (line.compare(0, 5, "lala/") == 0) line = dir + line.substr(5);
        list += line + "\n";
    }
    return list;
}

// The batch program's golden runs (directory, 20 files, budget 14, rank 50,
// gamma 0.5) give the files that both extensions must write byte for byte,
// whatever part of the points the budget lets them cache: 0 caches none.
TEST(DescResults, MatchTheBatchProgramFiles) {
    for (const std::string golden : {"messy", "tiny_values"}) {
        const std::string expected = goldenDir(golden) + "expected/";
        const auto P = readIfPresent(expected + "P_20");
        const auto G = readIfPresent(expected + "G_20");
        const auto batchOut = readIfPresent(expected + "stdout");
        const auto batchErr = readIfPresent(expected + "stderr");
        ASSERT_TRUE(P && G && batchOut && batchErr) << "golden files of " << golden;
        const int32_t rank = countOf(*batchErr, "nbre of iterations : ");
        const std::string dir = goldenDir(golden) + "lala/";
        for (const std::string extension : {"tessdesc", "dirlist"})
            for (const double budget : {14.0, 0.0}) {
                SCOPED_TRACE(golden + ", " + extension + ", budget " + std::to_string(budget));
                const std::string name = "golden_" + golden + "_" + extension;
                const Results files = results(name, 20);
                removeResults(files);
                std::vector<mexhost::Array> args;
                args.push_back(text(name));
                args.push_back(text(dir));
                for (const double v : {20.0, budget, 50.0, 0.5}) args.push_back(number(v));
                const DescCall c = call(extension, args);
                ASSERT_FALSE(c.host.raised) << c.host.errorId << ": " << c.host.errorMessage;
                EXPECT_TRUE(c.host.clean());
                EXPECT_TRUE(c.host.outputs.empty() || !c.host.outputs[0]);
                EXPECT_EQ(c.host.console, fullConsole(static_cast<int32_t>(budget)));
                EXPECT_EQ(c.out, pathList(*batchOut, dir));
                EXPECT_EQ(countOf(c.err, "nbre of iterations : "), rank);
                EXPECT_EQ(readIfPresent(files.pivot), P);
                EXPECT_EQ(readIfPresent(files.factor), G);
                if (extension == "tessdesc")
                    EXPECT_EQ(readIfPresent(files.rank), std::to_string(rank));
                else
                    EXPECT_FALSE(readIfPresent(files.rank));
                removeResults(files);
            }
    }
}

// Number arguments are rounded by adding 0.5 and truncating toward zero:
// the number of files shows in the path list and the result names, the
// budget in the console line.
TEST(DescResults, NumberArgumentsAreRounded) {
    struct Case {
        double files, budget;
        int32_t roundedFiles, roundedBudget;
    };
    const Case cases[] = {{3.5, 2.49, 4, 2}, {2.5, 2.5, 3, 3}, {2.49, -0.7, 2, 0}};
    const TempDir dir;
    writeDescriptors(dir, {3, 3, 3, 3, 3}, 6);
    for (const Case& k : cases) {
        SCOPED_TRACE("files " + std::to_string(k.files) + ", budget " + std::to_string(k.budget));
        const Results files = results("rounded", k.roundedFiles);
        removeResults(files);
        std::vector<mexhost::Array> args;
        args.push_back(text("rounded"));
        args.push_back(text(dir.dir()));
        for (const double v : {k.files, k.budget, 2.0}) args.push_back(number(v));
        const DescCall c = call("tessdesc", args);
        ASSERT_FALSE(c.host.raised) << c.host.errorId << ": " << c.host.errorMessage;
        EXPECT_EQ(c.host.console, fullConsole(k.roundedBudget));
        EXPECT_EQ(countOf(c.out, "\n"), k.roundedFiles);
        EXPECT_EQ(fields(readIfPresent(files.pivot).value_or("")).size(),
                  static_cast<size_t>(3 * k.roundedFiles));
        EXPECT_EQ(readIfPresent(files.rank), "2");
        removeResults(files);
    }
}

// Twelve points and a maximum rank of 30: every point becomes a pivot after
// 12 columns. The factor file still holds all n x 30 values, the columns
// from 12 on zero; the pivot file holds every point once, the rank file 12.
TEST(DescResults, FactorStoppingBeforeTheMaximumRank) {
    const TempDir dir;
    writeDescriptors(dir, {5, 0, 7}, 9);
    const Results files = results("short_factor", 3);
    removeResults(files);
    std::vector<mexhost::Array> args;
    args.push_back(text("short_factor"));
    args.push_back(text(dir.dir()));
    for (const double v : {3.0, 2.0, 30.0, 0.25}) args.push_back(number(v));
    const DescCall c = call("tessdesc", args);
    ASSERT_FALSE(c.host.raised) << c.host.errorId << ": " << c.host.errorMessage;
    EXPECT_EQ(countOf(c.err, "nbre of iterations : "), 12);
    EXPECT_EQ(readIfPresent(files.rank), "12");

    const std::vector<std::string> P = fields(readIfPresent(files.pivot).value_or(""));
    std::vector<int> sorted;
    for (const std::string& p : P) sorted.push_back(std::stoi(p));
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> all(12);
    for (int i = 0; i < 12; ++i) all[i] = i + 1;
    EXPECT_EQ(sorted, all);
    EXPECT_EQ(P.front(), "1");  // the first pivot is the first point

    const std::vector<std::string> G = fields(readIfPresent(files.factor).value_or(""));
    ASSERT_EQ(G.size(), 12u * 30u);
    EXPECT_EQ(G[0], "1");  // G(0, 0): the first pivot's unit diagonal
    for (size_t t = 0; t < 12; ++t) EXPECT_NE(G[t * 12 + t], "0") << "column " << t;
    for (size_t k = 12 * 12; k < G.size(); ++k) ASSERT_EQ(G[k], "0") << "value " << k;
    removeResults(files);
}

}  // namespace
}  // namespace tess::test
