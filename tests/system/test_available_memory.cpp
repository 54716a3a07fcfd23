// The memory figure: MemAvailable against the limits of the control groups
// (v2 and v1, a limit of a parent holding for its children), and the
// setting that replaces it.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "available_memory.h"
#include "temp_dir.h"

namespace tess::test {
namespace {

namespace fs = std::filesystem;

// A fake /proc and /sys/fs/cgroup in a scratch folder.
struct FakeSystem {
    // Must be declared before sources, whose initialiser calls tmp.dir(): members are initialised
    // in the order of their declaration.
    TempDir tmp;
    // These are only paths. Nothing exists at them until a test writes it, which is how the test
    // below gets a system with nothing readable.
    MemorySources sources{tmp.dir() + "meminfo", tmp.dir() + "cgroup", tmp.dir() + "sys"};
    void limit(const std::string& folder, const std::string& file, const std::string& value) {
        // The group's folder has to exist before write() can open a file in it; create_directories
        // also makes the parents, as "batch/job" needs.
        fs::create_directories(tmp.path() / "sys" / folder);
        tmp.write("sys/" + folder + "/" + file, value + "\n");
    }
};

TEST(AvailableMemory, SmallestOfMemAvailableAndTheControlGroupLimits) {
    struct Case {
        const char* name;
        const char* cgroup;  // the text of /proc/self/cgroup
        std::vector<std::array<std::string, 3>> limits;
        int64_t expected;
    };
    // The file written below gives 4000 kB, so the figure is 4096000 bytes. The finite limits in
    // the table lie below it and win, except 99999999999.
    const int64_t meminfo = 4000 * 1024;
    // Each limit is a folder below sys, a file name and its text. The job under batch has no limit
    // of its own, so the 2000000 of its parent decides. The unlimited v1 group holds a number just
    // below 2^63 rather than a word, and it loses to the meminfo figure like any other larger
    // limit.
    const Case cases[] = {
        {"no control groups", "", {}, meminfo},
        {"v2 without a limit", "0::/job\n", {{"job", "memory.max", "max"}}, meminfo},
        {"v2 limit", "0::/job\n", {{"job", "memory.max", "1000000"}}, 1000000},
        {"v2 limit of a parent",
         "0::/batch/job\n",
         {{"batch", "memory.max", "2000000"}, {"batch/job", "memory.max", "max"}},
         2000000},
        {"v1 limit",
         "4:memory:/slot\n3:cpu:/\n",
         {{"memory/slot", "memory.limit_in_bytes", "3000000"}},
         3000000},
        {"v1 among other controllers, unlimited",
         "4:cpuacct,memory:/slot\n",
         {{"memory/slot", "memory.limit_in_bytes", "9223372036854771712"}},
         meminfo},
        {"v1 group not visible (a namespace): its parents still count",
         "4:memory:/elsewhere/slot\n",
         {{"memory", "memory.limit_in_bytes", "500000"}},
         500000},
        {"limit above MemAvailable", "0::/\n", {{"", "memory.max", "99999999999"}}, meminfo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the limits of one case from counting in the next.
        FakeSystem s;
        s.tmp.write("meminfo", "MemTotal: 8000 kB\nMemAvailable: 4000 kB\n");
        s.tmp.write("cgroup", c.cgroup);
        for (const auto& [folder, file, value] : c.limits) s.limit(folder, file, value);
        EXPECT_EQ(availableMemoryFrom(s.sources), c.expected);
    }
    FakeSystem none;  // nothing readable: nothing is refused
    EXPECT_EQ(availableMemoryFrom(none.sources), -1);
    // With meminfo still absent, the limit alone sets the figure: a source that cannot be read is
    // left out, not taken as 0.
    none.tmp.write("cgroup", "0::/\n");
    none.limit("", "memory.max", "12345");
    EXPECT_EQ(availableMemoryFrom(none.sources), 12345);
}

TEST(AvailableMemory, TheSettingReplacesTheFigureAndMustBeANumber) {
    setenv("TESS_AVAILABLE_MEMORY", "2000", 1);
    EXPECT_EQ(availableMemory(), 2000);
    // 10 x 30 doubles of 8 bytes are 2400 bytes, more than the 2000 set above.
    EXPECT_EQ(memoryShortfall("factor G", "10 x 30 doubles", 2400.0),
              "cannot allocate the factor G (10 x 30 doubles): 2400 bytes needed, 2000 bytes "
              "available");
    // 10 x 25 x 8 = 2000 bytes, exactly the figure set.
    EXPECT_EQ(memoryShortfall("factor G", "10 x 25 doubles", 2000.0), "");
    for (const char* bad : {"", "abc", "-5", "12 ", "1e9"}) {
        setenv("TESS_AVAILABLE_MEMORY", bad, 1);
        try {
            availableMemory();
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // values are still tried and the variable is still unset at the end.
            ADD_FAILURE() << "'" << bad << "' was taken";
        } catch (const AvailableMemoryError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("invalid value '") + bad +
                                                 "' for TESS_AVAILABLE_MEMORY: expected a whole "
                                                 "number of bytes");
        }
    }
    // The environment belongs to the process: a bad value left here would make later
    // availableMemory() calls throw.
    unsetenv("TESS_AVAILABLE_MEMORY");
}

}  // namespace
}  // namespace tess::test
