// openFiles and countLines: the feature-size rule, line counts, messages and
// the state the streams are left in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "descriptor_files.h"
#include "store_fixture.h"

namespace tess::test {
namespace {

TEST(FeatureSize, CountsSpaceRunsAfterNonSpaces) {
    struct Case {
        const char* line;
        int32_t size;
    } const cases[] = {
        {"1 2 3", 3},   {"1 2 3 ", 4},   {"  1 2 3", 3}, {"1  2  3", 3},
        {"1\t2\t3", 1}, {"1 2 3   ", 4}, {"", 1},        {"7", 1},
        {"    ", 1},    {"1 \t 2", 3},   {"1 2 3\r", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(featureSizeOf(c.line), c.size) << '"' << c.line << '"';
}

// Tabs and other white space than spaces between the values of the first
// line are refused (the feature-size rule would count one value); before
// the first value and after the last they are left alone.
TEST(FeatureSize, OtherWhiteSpaceBetweenValuesIsRefused) {
    struct Case {
        const char* line;
        const char* shown;  // the byte named, "" when the line is accepted
    } const cases[] = {
        {"1 2 3", ""},     {"1 2 3\r", ""},       {"\t1 2 3", ""},     {"1 2 3 \t", ""},
        {"", ""},          {"1\t2\t3", "\\x09"},  {"1 2\r3", "\\x0d"}, {"1 \v 2", "\\x0b"},
        {"1\f2", "\\x0c"}, {"  1 \t2 ", "\\x09"},
    };
    for (const Case& c : cases) {
        const std::string label = std::string("\"") + c.line + '"';
        if (*c.shown == '\0') {
            EXPECT_NO_THROW(checkSeparators("f", c.line)) << label;
            continue;
        }
        try {
            checkSeparators("f", c.line);
            ADD_FAILURE() << label << " was accepted";
        } catch (const DescriptorFileError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("f:1: white space other than spaces between the values ('") +
                          c.shown + "'); the values of a line are separated by spaces only")
                << label;
            EXPECT_EQ(e.line(), 1);
        }
    }
}

// What is not a regular file is named without opening it: a FIFO would
// block the open, a device would never end.
TEST(OpenFiles, WhatIsNotARegularFileIsRefusedAtOnce) {
    TempDir tmp;
    const std::string fifo = tmp.dir() + "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const auto& [path, kind] : std::vector<std::pair<std::string, std::string>>{
             {fifo, "a FIFO"}, {"/dev/zero", "a character device"}}) {
        DescriptorFile file;
        file.path = path;
        try {
            openDescriptorFile(file);
            ADD_FAILURE() << path << " was opened";
        } catch (const DescriptorFileError& e) {
            EXPECT_EQ(std::string(e.what()), "cannot open descriptor file '" + path + "': it is " +
                                                 kind + ", not a regular file");
        }
    }
}

TEST(CountLines, CountsMessagesAndRewinds) {
    TempDir tmp;
    const std::vector<std::string> paths = {
        tmp.write("a", "1 2 3\n4 5 6\n7 8 9\n"),
        tmp.write("b", "1 2 3\n4 5 6\n7 8 9"),  // no final newline
        tmp.write("c", "1 2 3\n\n7 8 9\n"),     // an empty line is a line
        tmp.write("d", ""),
        "",  // empty path list entry
        tmp.dir() + "missing",
        tmp.write("e", "\n"),
    };
    StreamList streams;
    {
        RecordedLines err;
        streams = openFiles(paths, err);
        std::string expected;
        for (const std::string& p : paths) expected += p + "\n";
        EXPECT_EQ(err.err(), expected);
    }
    ASSERT_EQ(streams.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(streams[i]->path, paths[i]);

    int32_t M = 0;
    RecordedLines err;
    const std::vector<int32_t> counts = countLines(streams, M, err);
    EXPECT_EQ(counts, (std::vector<int32_t>{3, 3, 3, 0, 0, 0, 1}));
    EXPECT_EQ(M, 3);
    EXPECT_EQ(err.err(),
              "file 0 has 3 lines\nfile 1 has 3 lines\nfile 2 has 3 lines\nfile 3 has 0 lines\n"
              "file 4 has 0 lines\nfile 5 has 0 lines\nfile 6 has 1 lines\n"
              "size of a feature : 3\n");

    // Open files are back at their start with a clear state; the others
    // stay failed.
    const bool readable[] = {true, true, true, true, false, false, true};
    for (std::size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(i);
        std::ifstream& in = streams[i]->in;
        EXPECT_EQ(in.good(), readable[i]);
        EXPECT_EQ(in.is_open(), readable[i]);
        std::string line;
        if (i < 3) {
            ASSERT_TRUE(std::getline(in, line));
            EXPECT_EQ(line, "1 2 3");
        }
    }
}

TEST(CountLines, FeatureSizeComesFromTheFirstLineOfFileZeroOnly) {
    struct Case {
        std::vector<std::string> files;  // "\x01" stands for a path that cannot be opened
        int32_t size;
    } const cases[] = {
        {{"  1  2 3 4 \n1 2\n", "1 2\n"}, 5},  // leading, double and one trailing space
        {{"1\t2\t3\n", "1 2 3\n"}, 1},
        {{"\n1 2 3\n", "1 2 3\n"}, 1},         // file 0 begins with an empty line
        {{"", "1 2 3\n"}, 1},                  // file 0 empty
        {{"\x01", "1 2 3\n"}, 1},              // file 0 cannot be opened
        {{"1 2\n1 2 3 4 5\n", "1 2 3\n"}, 2},  // other lines are not examined
    };
    for (const Case& c : cases) {
        TempDir tmp;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            paths.push_back(c.files[i] == "\x01" ? tmp.dir() + "missing"
                                                 : tmp.write(std::to_string(i), c.files[i]));
        }
        RecordedLines err;
        StreamList streams = openFiles(paths, err);
        int32_t M = -7;
        countLines(streams, M, err);
        EXPECT_EQ(M, c.size) << c.files[0];
    }
}

TEST(CountLines, EmptyListLeavesTheFeatureSize) {
    StreamList streams;
    int32_t M = 42;
    RecordedLines err;
    EXPECT_TRUE(countLines(streams, M, err).empty());
    EXPECT_EQ(M, 42);
    EXPECT_EQ(err.err(), "size of a feature : 42\n");
}

TEST(CountLines, TwentyEntriesWithTheLastFiveMissing) {
    TempDir tmp;
    std::vector<std::string> paths;
    for (int i = 0; i < 15; ++i)
        paths.push_back(tmp.write(std::to_string(i), pointLines(0, i % 4, 2)));
    paths.resize(20);
    RecordedLines err;
    StreamList streams = openFiles(paths, err);
    int32_t M = 0;
    const std::vector<int32_t> counts = countLines(streams, M, err);
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(counts[i], i < 15 ? i % 4 : 0);
        expected += "file " + std::to_string(i) + " has " + std::to_string(counts[i]) + " lines\n";
    }
    EXPECT_EQ(M, 1);  // file 0 is empty
    EXPECT_NE(err.err().find(expected + "size of a feature : 1\n"), std::string::npos);
}

}  // namespace
}  // namespace tess::test
