// tessbatch --scratch: the same output and result bytes with the store in
// the default folder, in a named one and without it; nothing left behind
// after a stop signal; the orphan of a killed run removed by the next run;
// a named folder that cannot take the store refused before any work.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process_run.h"
#include "temp_dir.h"

namespace tess::test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A working folder with lala/ holding 20 files of integers, some with a
// fraction (a store of doubles for those), and a scratch folder.
struct Work {
    TempDir root;
    fs::path path = root.path() / "work";
    fs::path scratch = root.path() / "scratch";
    Work() {
        fs::create_directories(path / "lala");
        fs::create_directories(scratch);
        uint32_t state = 11;
        for (int f = 1; f <= 20; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "img%03d_sift_data", f);
            std::ofstream out(path / "lala" / name);
            for (int l = 0; l < 3 + f % 5; ++l) {
                for (int v = 0; v < 8; ++v) {
                    state = state * 1664525u + 1013904223u;
                    out << (state >> 9) % 256 << (f % 6 == 0 && v == 2 ? ".25" : "")
                        << (v < 7 ? " " : "\n");
                }
            }
        }
    }
    Outcome run(const Args& args, RunOptions options = {}) const {
        options.env.push_back("TMPDIR=" + scratch.string());
        return runTessbatch(args, path, options);
    }
    std::string results() const {
        return readFile(path / "output/P_20") + "|" + readFile(path / "output/G_20");
    }
};

std::string lastLine(const std::string& err) {
    const size_t end = err.size() - (!err.empty() && err.back() == '\n');
    const size_t begin = err.rfind('\n', end == 0 ? 0 : end - 1);
    return err.substr(begin == std::string::npos ? 0 : begin + 1, end - begin - 1);
}

TEST(TessbatchScratch, TheSameBytesWithAndWithoutTheStore) {
    const Work work;
    const Args base = {"-r", "12", "-m", "0"};
    for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(threads);
        Args none = base;
        none.insert(none.end(), {"-j", threads, "--scratch", "none"});
        const Outcome want = work.run(none);
        ASSERT_EQ(want.status, 0) << want.err;
        const std::string results = work.results();
        Args named = base;
        named.insert(named.end(), {"-j", threads, "--scratch", work.scratch.string()});
        Args byDefault = base;
        byDefault.insert(byDefault.end(), {"-j", threads});
        for (const Args& args : {named, byDefault}) {
            const Outcome got = work.run(args);
            EXPECT_EQ(got.status, 0);
            EXPECT_EQ(got.out, want.out);
            EXPECT_EQ(got.err, want.err);
            EXPECT_EQ(work.results(), results);
            EXPECT_TRUE(folderEntries(work.scratch).empty());
        }
    }
}

TEST(TessbatchScratch, AStopSignalRemovesTheStore) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const Work work;
        RunOptions options;
        options.hooked = true;
        options.env = {"TESS_TEST_POINT=scratch:.0", "TESS_TEST_SIGNAL=" + std::to_string(signal)};
        const Outcome run = work.run({"-m", "0", "-q"}, options);
        EXPECT_EQ(run.status, 128 + signal);
        EXPECT_EQ(lastLine(run.err), "tessbatch: stopped by signal " + std::to_string(signal) +
                                         "; temporary files removed");
        EXPECT_TRUE(folderEntries(work.scratch).empty());
    }
}

TEST(TessbatchScratch, TheNextRunRemovesTheStoreOfAKilledOne) {
    const Work work;
    RunOptions options;
    options.hooked = true;
    options.env = {"TESS_TEST_POINT=scratch:.0", "TESS_TEST_SIGNAL=9"};
    const Outcome killed = work.run({"-m", "0", "-q"}, options);
    EXPECT_EQ(killed.status, -1);
    ASSERT_EQ(folderEntries(work.scratch).size(), 1u);
    const Outcome next = work.run({"-m", "0", "-q", "--scratch", "none"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(folderEntries(work.scratch).size(), 1u);  // none: the folder is not looked at
    const Outcome again = work.run({"-m", "0", "-q"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(folderEntries(work.scratch).empty());
}

TEST(TessbatchScratch, ANamedFolderThatCannotTakeTheStore) {
    const Work work;
    std::ofstream(work.scratch / "a-file") << "x";
    for (const std::string& folder : Args{"missing", (work.scratch / "a-file").string()}) {
        SCOPED_TRACE(folder);
        const Outcome run = work.run({"-m", "0", "-q", "--scratch", folder});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(lastLine(run.err),
                  "tessbatch: error: cannot create a scratch file in '" + folder + "': " +
                      (folder == "missing" ? "No such file or directory" : "Not a directory"));
        EXPECT_FALSE(fs::exists(work.path / "output/G_20"));
    }
    // All points cached: no store is needed, and none is made.
    const Outcome cached = work.run({"-q", "--scratch", "missing"});
    EXPECT_EQ(cached.status, 0) << cached.err;
}

}  // namespace
}  // namespace tess::test
