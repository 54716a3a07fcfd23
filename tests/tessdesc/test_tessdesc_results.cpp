// Complete runs of tessdesc and dirlist: the result files against the batch
// program's golden files, the settings the arguments give, and the files a
// factor that stops short of the maximum rank leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desc_support.h"
#include "interrupted_publication.h"
#include "result_files.h"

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

// The arguments of a call on dir: name, folder, then files, budget, rank
// and gamma.
std::vector<mexhost::Array> callArgs(const std::string& name, const std::string& dir,
                                     const std::vector<double>& numbers) {
    std::vector<mexhost::Array> args;
    args.push_back(text(name));
    args.push_back(text(dir));
    for (const double v : numbers) args.push_back(number(v));
    return args;
}

// [P, G, rank] = tessdesc(...): as many results as asked for, holding what
// the files hold (G before its rounding to text); dirlist the same.
TEST(DescResults, ReturnedResultsEqualTheFiles) {
    const TempDir dir;
    writeDescriptors(dir, {5, 0, 7}, 9);
    for (const std::string extension : {"tessdesc", "dirlist"})
        for (int nlhs = 0; nlhs <= 3; ++nlhs) {
            SCOPED_TRACE(extension + ", nlhs " + std::to_string(nlhs));
            const Results files = results("returned", 3);
            removeResults(files);
            const DescCall c =
                call(extension, callArgs("returned", dir.dir(), {3, 2, 8, 0.25}), -1, nlhs);
            ASSERT_FALSE(c.host.raised) << c.host.errorId << ": " << c.host.errorMessage;
            EXPECT_TRUE(c.host.clean());
            ASSERT_EQ(c.host.outputs.size(), static_cast<size_t>(std::max(nlhs, 1)));
            if (nlhs == 0) {
                EXPECT_FALSE(c.host.outputs[0]);
                continue;
            }
            const mxArray* P = c.host.outputs[0].get();
            ASSERT_TRUE(P);
            EXPECT_EQ(mxGetM(P), 1u);
            ASSERT_EQ(mxGetN(P), 12u);
            std::string pivotText;
            for (size_t i = 0; i < 12; ++i) pivotText += std::to_string(int(mxGetPr(P)[i])) + " ";
            EXPECT_EQ(readIfPresent(files.pivot), pivotText);
            if (nlhs >= 2) {
                const mxArray* G = c.host.outputs[1].get();
                ASSERT_TRUE(G);
                EXPECT_EQ(mxGetM(G), 12u);
                ASSERT_EQ(mxGetN(G), 8u);
                std::string factorText;
                for (size_t i = 0; i < 12 * 8; ++i) {
                    appendGeneral(factorText, mxGetPr(G)[i]);
                    factorText += ' ';
                }
                EXPECT_EQ(readIfPresent(files.factor), factorText);
            }
            if (nlhs == 3) {
                const mxArray* rank = c.host.outputs[2].get();
                ASSERT_TRUE(rank);
                EXPECT_EQ(mxGetPr(rank)[0], 8.0);
                if (extension == "tessdesc") EXPECT_EQ(readIfPresent(files.rank), "8");
            }
            removeResults(files);
        }
}

// Four results are refused before any work: nothing is printed or written.
TEST(DescResults, FourResultsAreRefusedAtOnce) {
    const TempDir dir;
    writeDescriptors(dir, {3}, 4);
    for (const std::string extension : {"tessdesc", "dirlist"}) {
        const Results files = results("four", 1);
        removeResults(files);
        const DescCall c = call(extension, callArgs("four", dir.dir(), {1}), -1, 4);
        EXPECT_TRUE(c.host.raised);
        EXPECT_EQ(c.host.errorId, extension + ":tooManyOutputs");
        EXPECT_EQ(c.host.errorMessage, "at most 3 outputs can be returned; 4 requested");
        EXPECT_EQ(c.host.console, "");
        EXPECT_EQ(c.out, "");
        EXPECT_TRUE(leftovers(files).empty());
        EXPECT_TRUE(c.host.clean());
    }
}

// TESS_KERNEL_DIR in the environment, read at each call, moves the result
// files (a closing "/" added when missing); unset or empty, the build
// setting holds again.
TEST(DescResults, KernelDirectoryFromTheEnvironment) {
    const TempDir descriptors;
    writeDescriptors(descriptors, {4}, 3);
    const TempDir elsewhere;
    const Results built = results("moved", 1);
    struct Case {
        std::optional<std::string> value;  // none: unset
        bool moved;
    };
    for (const Case& k : {Case{elsewhere.dir(), true}, Case{std::nullopt, false},
                          Case{elsewhere.path().string(), true}, Case{"", false}}) {
        SCOPED_TRACE(k.value ? "'" + *k.value + "'" : "unset");
        removeResults(built);
        std::filesystem::remove_all(elsewhere.path());
        std::filesystem::create_directories(elsewhere.path());
        if (k.value)
            setenv("TESS_KERNEL_DIR", k.value->c_str(), 1);
        else
            unsetenv("TESS_KERNEL_DIR");
        const DescCall c = call("tessdesc", callArgs("moved", descriptors.dir(), {1}));
        unsetenv("TESS_KERNEL_DIR");
        ASSERT_FALSE(c.host.raised) << c.host.errorId << ": " << c.host.errorMessage;
        for (const char* file : {"P_1_moved", "G_1_moved", "m_1_moved"})
            EXPECT_EQ(std::filesystem::exists(elsewhere.path() / file), k.moved) << file;
        EXPECT_EQ(readIfPresent(built.rank).has_value(), !k.moved);
    }
    removeResults(built);
}

// A call killed between the renames of its results: the next call on the
// same results completes the publication before anything else, and says so
// on standard error, even when it then fails itself.
TEST(DescResults, TheNextCallCompletesAnInterruptedPublication) {
    // A kernel directory of its own: a call of another test on the shared one
    // would complete the publication first.
    const TempDir kernel;
    const std::string dir = kernel.dir();
    const Results files{dir + "P_1_interrupted", dir + "G_1_interrupted", dir + "m_1_interrupted"};
    const std::vector<std::string> fresh = {"1 2 ", "0.5 0.25 ", "2"};
    ASSERT_TRUE(leaveInterruptedPublication({files.pivot, files.factor, files.rank}, fresh, 1));
    std::vector<std::string> temporaries;
    for (const std::string& target : {files.factor, files.rank})
        for (const auto& e : std::filesystem::directory_iterator(kernel.path()))
            if (e.path().string().rfind(target + ".tmp", 0) == 0)
                temporaries.push_back(e.path().string());
    ASSERT_EQ(temporaries.size(), 2u);
    setenv("TESS_KERNEL_DIR", dir.c_str(), 1);
    const DescCall c = call("tessdesc", callArgs("interrupted", "/nonexistent/", {1}));
    unsetenv("TESS_KERNEL_DIR");
    EXPECT_EQ(c.host.errorId, "tessdesc:cannotListDirectory");
    EXPECT_EQ(c.err, "tessdesc: completed an interrupted publication: renamed '" + temporaries[0] +
                         "' to '" + files.factor + "', '" + temporaries[1] + "' to '" + files.rank +
                         "'\n");
    EXPECT_EQ(readIfPresent(files.pivot), fresh[0]);
    EXPECT_EQ(readIfPresent(files.factor), fresh[1]);
    EXPECT_EQ(readIfPresent(files.rank), fresh[2]);
    EXPECT_EQ(leftovers(files).size(), 3u);
}

// Control bytes of TESS_KERNEL_DIR reach the message as \xNN, never as
// they are.
TEST(DescResults, ControlBytesOfTheKernelDirectoryAreShownAsHex) {
    const TempDir descriptors;
    writeDescriptors(descriptors, {4}, 3);
    setenv("TESS_KERNEL_DIR", "/nonexistent\x1b[2J/", 1);
    const DescCall c = call("tessdesc", callArgs("escaped", descriptors.dir(), {1}));
    unsetenv("TESS_KERNEL_DIR");
    ASSERT_TRUE(c.host.raised);
    EXPECT_EQ(c.host.errorId, "tessdesc:cannotWriteResult");
    EXPECT_EQ(c.host.errorMessage.substr(0, c.host.errorMessage.find(';')),
              "cannot write result file '/nonexistent\\x1b[2J/P_1_escaped': No such file or "
              "directory");
    // The hint that follows names the folder the same way.
    EXPECT_NE(c.host.errorMessage.find("the kernel directory '/nonexistent\\x1b[2J/'"),
              std::string::npos);
}

}  // namespace
}  // namespace tess::test
