// The scratch store on its own: the room check before anything is written,
// the stored values read back bit for bit (bytes, and doubles after a file
// meets another value), a write that fails leaving the file to the text,
// the file in the table of temporaries, and the orphans of dead processes
// removed while a live or locked store stays.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "same_bits.h"
#include "scratch_store.h"
#include "temp_dir.h"
#include "temp_registry.h"

namespace tess::test {
namespace {

namespace fs = std::filesystem;

ScratchSettings in(const TempDir& dir) {
    return {true, dir.path().string()};
}

std::string host() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// A process id that no process has: a child's, once it is reaped.
long deadPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(ScratchStore, TheRoomIsCheckedBeforeAnyWriting) {
    TempDir dir;
    // Files of 3 and 5 points past the first 2 and 0, 4 values: 32 bytes.
    const std::vector<int64_t> from{2, 0}, count{5, 5};
    std::vector<std::string> warnings;
    EXPECT_EQ(ScratchStore::make(in(dir), from, count, {}, 4, warnings, 31), nullptr);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "warning: the scratch folder '" + dir.path().string() +
                               "' has 31 bytes free, the store of the points past the cache "
                               "needs 32 bytes: the points past the cache are read from the "
                               "text every pass");
    EXPECT_TRUE(folderEntries(dir.path()).empty());
    warnings.clear();
    EXPECT_NE(ScratchStore::make(in(dir), from, count, {}, 4, warnings, 32), nullptr);
    EXPECT_TRUE(warnings.empty());
    // Nothing past the cache, or no store asked for: no file at all.
    EXPECT_EQ(ScratchStore::make(in(dir), {5, 5}, count, {}, 4, warnings), nullptr);
    EXPECT_EQ(ScratchStore::make({false, ""}, from, count, {}, 4, warnings), nullptr);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

// Points put with gaps; file 0 all bytes, file 1 bytes until a value that
// is not one (-0.0, then 0.5 and 300); every stored point reads back as put.
TEST(ScratchStore, ValuesReadBackBitForBit) {
    TempDir dir;
    const int32_t M = 3;
    std::vector<std::string> warnings;
    auto store = ScratchStore::make(in(dir), {1, 0}, {40000, 9}, {}, M, warnings);
    ASSERT_NE(store, nullptr);
    const std::vector<std::vector<double>> second = {{1, 2, 3},    {0, 255, 7}, {4, 4, 4},
                                                     {9, -0.0, 1}, {0.5, 2, 3}, {300, 0, 1},
                                                     {8, 8, 8},    {1, 1, 1},   {0, 0, 0}};
    for (int64_t l = 1; l < 40000; ++l) {
        if (l % 7 == 3) continue;  // a gap: never read again
        const double v[M] = {double(l % 256), double(l * 7 % 256), 0.0};
        store->put(0, l, v);
    }
    for (int64_t l = 0; l < 9; ++l)
        if (l != 1) store->put(1, l, second[static_cast<size_t>(l)].data());
    store->finish(0);
    store->finish(1);
    ASSERT_EQ(store->state(0), ScratchStore::State::Ready);
    ASSERT_EQ(store->state(1), ScratchStore::State::Ready);
    EXPECT_EQ(store->valueBytes(0), 1);
    EXPECT_EQ(store->valueBytes(1), 8);
    std::vector<unsigned char> bytes(static_cast<size_t>(39999 * M));
    ASSERT_TRUE(store->read(0, 1, 40000, bytes.data()));
    for (int64_t l = 1; l < 40000; ++l) {
        if (l % 7 == 3) continue;
        const unsigned char* p = bytes.data() + (l - 1) * M;
        ASSERT_EQ(p[0], l % 256);
        ASSERT_EQ(p[1], l * 7 % 256);
        ASSERT_EQ(p[2], 0);
    }
    std::vector<double> wide(9 * M);
    ASSERT_TRUE(store->read(1, 0, 9, reinterpret_cast<unsigned char*>(wide.data())));
    for (size_t l = 0; l < 9; ++l)
        if (l != 1) EXPECT_TRUE(sameBits(wide.data() + l * M, second[l].data(), M)) << l;
    EXPECT_TRUE(store->notes().empty());
    const std::string path = store->path();
    EXPECT_TRUE(fs::exists(path));
    store.reset();
    EXPECT_FALSE(fs::exists(path));
}

// Which values are bytes: integers 0..255 and +0.0; every other value
// makes its file a file of doubles, read back as put.
TEST(ScratchStore, WhatIsAByte) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int32_t valueBytes;
    } cases[] = {{0.0, 1},
                 {255.0, 1},
                 {17.0, 1},
                 {-0.0, 8},
                 {255.5, 8},
                 {256.0, 8},
                 {-1.0, 8},
                 {0.5, 8},
                 {1e-300, 8},
                 {1e300, 8},
                 {9007199254740992.0, 8},
                 {inf, 8},
                 {-inf, 8},
                 {std::nan(""), 8},
                 {4503599627370496.0, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TempDir dir;
        std::vector<std::string> warnings;
        auto store = ScratchStore::make(in(dir), {0}, {3}, {}, 3, warnings);
        ASSERT_NE(store, nullptr);
        const std::vector<double> points = {1, 2, 3, 4, c.value, 6, 7, 8, 9};
        for (int64_t l = 0; l < 3; ++l) store->put(0, l, points.data() + l * 3);
        store->finish(0);
        ASSERT_EQ(store->state(0), ScratchStore::State::Ready);
        EXPECT_EQ(store->valueBytes(0), c.valueBytes);
        std::vector<unsigned char> raw(static_cast<size_t>(9 * c.valueBytes));
        ASSERT_TRUE(store->read(0, 0, 3, raw.data()));
        std::vector<double> back(9);
        for (size_t i = 0; i < 9; ++i)
            if (c.valueBytes == 1)
                back[i] = raw[i];
            else
                std::memcpy(&back[i], raw.data() + i * 8, 8);
        EXPECT_TRUE(sameBits(back.data(), points.data(), 9));
    }
}

// A file that needs doubles where no more can be written (the file size
// limit): that file is left to the text with one note, the others stay.
TEST(ScratchStore, AFailedWriteLeavesTheFileToTheText) {
    TempDir dir;
    const int32_t M = 4;
    std::vector<std::string> warnings;
    auto store = ScratchStore::make(in(dir), {0, 0}, {100, 100}, {}, M, warnings);
    ASSERT_NE(store, nullptr);
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    const auto old = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 1000;  // the bytes' 800 fit, no doubles do
    ::setrlimit(RLIMIT_FSIZE, &small);
    const double bytes[M] = {1, 2, 3, 4}, other[M] = {1, 2.5, 3, 4};
    for (int64_t l = 0; l < 100; ++l) store->put(0, l, bytes);
    for (int64_t l = 0; l < 100; ++l) store->put(1, l, l < 50 ? bytes : other);
    store->finish(0);
    store->finish(1);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old);
    EXPECT_EQ(store->state(0), ScratchStore::State::Ready);
    EXPECT_EQ(store->state(1), ScratchStore::State::Text);
    ASSERT_EQ(store->notes().size(), 1u);
    EXPECT_NE(store->notes()[0].find("holds no points of 'file 2'"), std::string::npos)
        << store->notes()[0];
}

TEST(ScratchStore, TheFileIsATemporaryOfTheProcess) {
    TempDir dir;
    std::vector<std::string> warnings;
    auto store = ScratchStore::make(in(dir), {0}, {10}, {}, 2, warnings);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(fs::path(store->path()).parent_path(), dir.path());
    EXPECT_EQ(fs::path(store->path())
                  .filename()
                  .string()
                  .rfind("tess-scratch." + host() + "." + std::to_string(::getpid()) + ".", 0),
              0u);
    removeTemporaries();  // as a stop signal does
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

TEST(ScratchStore, OrphansOfDeadProcessesGoLiveOrLockedStoresStay) {
    TempDir dir;
    const std::string me = "tess-scratch." + host() + ".";
    const std::string dead = me + std::to_string(deadPid()) + ".0";
    const std::string locked = me + std::to_string(deadPid()) + ".1";
    const std::string live = me + std::to_string(::getppid()) + ".0";
    const std::string elsewhere = "tess-scratch.another-host." + std::to_string(deadPid()) + ".0";
    const std::string other = "tess-scratch.notes";
    for (const std::string& name : {dead, locked, live, elsewhere, other})
        std::ofstream(dir.path() / name) << "x";
    // A store that the lock keeps (a process of the same id elsewhere).
    const int fd = ::open((dir.path() / locked).c_str(), O_RDWR);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    removeOrphanedStores(dir.path().string());
    ::close(fd);
    std::vector<std::string> want{elsewhere, live, locked, other};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(folderEntries(dir.path()), want);
    // The next store made in the folder tidies the same way.
    std::vector<std::string> warnings;
    auto store = ScratchStore::make(in(dir), {0}, {10}, {}, 2, warnings);
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(fs::exists(dir.path() / locked));
}

}  // namespace
}  // namespace tess::test
