// dirList: which names are descriptor files, their numbers, the list's
// length, the standard output, and directories that cannot be listed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <system_error>

#include "descriptor_errors.h"
#include "file_naming.h"
#include "store_fixture.h"

namespace tess::test {
namespace {

namespace fs = std::filesystem;

std::string linesOf(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& e : entries) text += e + "\n";
    return text;
}

std::string numbered(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "img%03d_sift_data", number);
    return name;
}

TEST(DirList, OrdersByFileNumberAndCutsOrPadsToN) {
    TempDir tmp;
    std::vector<int> numbers(20);
    std::iota(numbers.begin(), numbers.end(), 1);
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
    for (int k : numbers) tmp.write(numbered(k), "1 2\n");

    for (int32_t n : {20, 30, 10, 0}) {
        SCOPED_TRACE(n);
        std::vector<std::string> expected;
        for (int32_t i = 0; i < n; ++i)
            expected.push_back(i < 20 ? tmp.dir() + numbered(i + 1) : "");
        RecordedLines out;
        const std::vector<std::string> paths = dirList(tmp.dir(), n, out);
        EXPECT_EQ(paths, expected);
        EXPECT_EQ(out.out(), linesOf(expected));
    }
}

TEST(DirList, NameRules) {
    TempDir tmp;
    struct Case {
        const char* name;
        int number;  // 0: not a descriptor file name
    };
    const Case cases[] = {
        {"img001_sift_data", 1},  {"img002-sift_data", 2},      // the separator is never looked at
        {"003_sift_data", 3},                                   // 13 characters, empty prefix
        {"x4ab_sift_data", 4},                                  // digits up to the first non-digit
        {"a 05_sift_data", 5},                                  // leading white space skipped
        {"+06_sift_data", 6},                                   // optional sign
        {"img010xsift_data", 10}, {"01_sift_data", 0},          // 12 characters
        {"sift_data", 0},         {"img009_sift_data.bak", 0},  // "sift_data" not at the end
        {"img009_Sift_data", 0},                                // compared case-sensitively
        {"img009_sift_datx", 0},  {"img000_sift_data", 0},      // file number 0
        {"im-01_sift_data", 0},                                 // negative file number
        {"imgx12_sift_data", 0},                                // no leading digit
        {"img013_sift_data", 0},                                // above n
    };
    for (const Case& c : cases) tmp.write(c.name, "1\n");
    // Entries of every type count: a subdirectory and a (dangling) link.
    fs::create_directory(tmp.path() / "img007_sift_data");
    fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "img008_sift_data");

    std::vector<std::string> expected(12);
    for (const Case& c : cases) {
        if (c.number) expected[c.number - 1] = tmp.dir() + c.name;
    }
    expected[6] = tmp.dir() + "img007_sift_data";
    expected[7] = tmp.dir() + "img008_sift_data";

    RecordedLines out;
    EXPECT_EQ(dirList(tmp.dir(), 12, out), expected);
    EXPECT_EQ(out.out(), linesOf(expected));
}

// Two names for one file number would lose one of the files: refused,
// naming both, before anything is written; above n they are never read.
TEST(DirList, DuplicateNumbersAreRefusedAndNoSeparatorIsAdded) {
    TempDir tmp;
    fs::create_directory(tmp.path() / "lala");
    for (const std::string name : {"b012_sift_data", "a012_sift_data", "img0001_sift_data"})
        tmp.write("lala/" + name, "1\n");
    const std::string dir = (tmp.path() / "lala").string();  // no closing "/"
    RecordedLines out;
    try {
        dirList(dir, 12, out);
        ADD_FAILURE() << "two names for file 12 were taken";
    } catch (const DescriptorFileError& e) {
        EXPECT_EQ(std::string(e.what()), "descriptor files '" + dir + "a012_sift_data' and '" +
                                             dir + "b012_sift_data' have the same file number 12");
    }
    EXPECT_EQ(out.out(), "");
    const std::vector<std::string> paths = dirList(dir, 11, out);
    ASSERT_EQ(paths.size(), 11u);
    EXPECT_EQ(paths[0], dir + "img0001_sift_data");
    EXPECT_EQ(std::count(paths.begin(), paths.end(), ""), 10);
    tmp.write("lala/img1001_sift_data", "1\n");
    EXPECT_THROW(dirList(dir, 1, out), DescriptorFileError);
}

TEST(DirList, DirectoryThatCannotBeOpened) {
    TempDir tmp;
    const std::string file = tmp.write("plain", "");
    struct Case {
        std::string dir;
        int error;
    };
    std::vector<Case> cases = {{tmp.dir() + "missing/", ENOENT}, {file, ENOTDIR}};
    if (geteuid() != 0) {  // root reads any directory
        fs::create_directory(tmp.path() / "locked");
        fs::permissions(tmp.path() / "locked", fs::perms::none);
        cases.push_back({tmp.dir() + "locked/", EACCES});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        RecordedLines out;
        try {
            dirList(c.dir, 3, out);
            ADD_FAILURE() << "no exception";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.error);
            EXPECT_NE(std::string(e.what()).find(c.dir), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(std::strerror(c.error)), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(out.out(), "");
    }
}

// The listing error is typed and names the directory it was about.
TEST(DirList, ListingErrorCarriesTheDirectory) {
    TempDir tmp;
    const std::string dir = tmp.dir() + "missing/";
    NoLines quiet;
    try {
        dirList(dir, 1, quiet);
        ADD_FAILURE() << "no exception";
    } catch (const DirectoryListError& e) {
        EXPECT_EQ(e.dir(), dir);
        EXPECT_EQ(e.code().value(), ENOENT);
    }
}

}  // namespace
}  // namespace tess::test
