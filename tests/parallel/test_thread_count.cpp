// Where the thread count comes from: the order of the settings, the cgroup
// quota that caps them (parsed from fixtures of cpu.max and a cgroup tree),
// and the per-thread scope that the Python module uses for n_jobs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "temp_dir.h"
#include "thread_count.h"
#include "thread_scope.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

using tess::cgroupCpuQuota;
using tess::cpuQuotaFromText;
using tess::threadCount;

TEST(CpuQuota, ParsesCpuMaxText) {
    struct Case {
        const char* text;
        std::optional<int> cpus;
    };
    const Case cases[] = {
        {"max 100000\n", std::nullopt},    // no limit
        {"200000 100000\n", 2},            // exactly two processors
        {"150000 100000\n", 2},            // 1.5 rounds up
        {"50000 100000", 1},               // half a processor: one thread
        {"1 100000", 1},                   // the least quota still allows one
        {"1600000 100000\n", 16},          //
        {"250000 50000", 5},               // another period
        {"", std::nullopt},                // empty file
        {"100000", std::nullopt},          // no period
        {"abc 100000", std::nullopt},      // not a number
        {"-100000 100000", std::nullopt},  // negative
        {"100000 0", std::nullopt},        // a zero period
        {"0 100000", std::nullopt},        // a zero quota is no quota
        {"999999999999999 1", 4096},       // at most kMaxThreads
    };
    for (const Case& c : cases) EXPECT_EQ(cpuQuotaFromText(c.text), c.cpus) << '"' << c.text << '"';
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A cgroup tree: the tightest quota from the process's group up to the root
// counts, files that are missing or say "max" do not.
TEST(CpuQuota, TakesTheTightestQuotaUpTheTree) {
    tess::test::TempDir dir;
    const std::filesystem::path root = dir.path() / "cgroup";
    writeFile(root / "cpu.max", "max 100000\n");  // the root has none (and is not read)
    writeFile(root / "user.slice" / "cpu.max", "400000 100000\n");
    writeFile(root / "user.slice" / "job" / "cpu.max", "max 100000\n");
    writeFile(root / "user.slice" / "job" / "step" / "cpu.max", "250000 100000\n");
    writeFile(root / "other" / "cpu.max", "100000 100000\n");
    const std::string r = root.string();

    EXPECT_EQ(cgroupCpuQuota("0::/user.slice/job/step\n", r), 3);
    EXPECT_EQ(cgroupCpuQuota("0::/user.slice/job\n", r), 4);
    EXPECT_EQ(cgroupCpuQuota("0::/user.slice/job/missing/deeper\n", r), 4);
    EXPECT_EQ(cgroupCpuQuota("0::/other\n", r), 1);
    EXPECT_EQ(cgroupCpuQuota("0::/\n", r), std::nullopt);
    // A hybrid system: the v1 lines are ignored, the v2 line counts.
    EXPECT_EQ(cgroupCpuQuota("4:memory:/x\n1:cpu:/\n0::/user.slice/job/step\n", r), 3);
    // cgroup v1 only: no quota from here.
    EXPECT_EQ(cgroupCpuQuota("1:cpu,cpuacct:/user.slice\n", r), std::nullopt);
    EXPECT_EQ(cgroupCpuQuota("", r), std::nullopt);
    EXPECT_EQ(cgroupCpuQuota("0::/user.slice\n", (dir.path() / "absent").string()), std::nullopt);
}

TEST(FreeProcessors, ReadsLoadavgAndLeavesTheOthersTheirs) {
    EXPECT_EQ(tess::runnableFromLoadavg("23.35 19.12 10.18 9/329 2162\n"), 9);
    EXPECT_EQ(tess::runnableFromLoadavg("0.00 0.00 0.00 1/80 7"), 1);
    for (const char* bad : {"", "1.0 2.0 3.0", "1 2 3 /5 6", "1 2 3 x/5 6", "1 2 3 45 6"})
        EXPECT_EQ(tess::runnableFromLoadavg(bad), std::nullopt) << bad;

    struct Case {
        int permitted, runnable, ownIdle, want;
    };
    const Case cases[] = {
        {15, 1, 0, 15},  // only the caller runs: every processor
        {15, 16, 0, 1},  // 15 others hold every processor: one thread
        {15, 40, 0, 1},  // more than that: still one
        {15, 6, 0, 10},  // 5 others
        {15, 6, 5, 15},  // the 5 are this process's own idle pool threads
        {4, 3, 0, 2},    //
        {4, 0, 3, 4},    // a count that does not add up never gives more
    };
    for (const Case& c : cases)
        EXPECT_EQ(tess::freeProcessors(c.permitted, c.runnable, c.ownIdle), c.want)
            << c.permitted << ' ' << c.runnable << ' ' << c.ownIdle;
}

// Sets or clears an environment variable for the test's lifetime.
class EnvScope {
  public:
    EnvScope(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) previous_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvScope() {
        if (previous_)
            setenv(name_, previous_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> previous_;
};

int capped(int count) {
    const std::optional<int> quota = tess::processCpuQuota();
    return quota ? std::min(count, *quota) : count;
}

// Each source in turn, with every later one set to something else: the
// first that is set wins, and the quota caps it.
TEST(ThreadEnv, TheFirstSettingThatIsSetWins) {
    struct Case {
        int scope;         // ThreadCountScope (0: none)
        int set;           // setThreadCount (0: none)
        const char* tess;  // TESS_THREADS
        const char* omp;   // OMP_NUM_THREADS
        int want;          // 0: the permitted processors
    };
    const Case cases[] = {
        {5, 4, "3", "2", 5},       {0, 4, "3", "2", 4},         {0, 0, "3", "2", 3},
        {0, 0, nullptr, "2", 2},   {0, 0, "", "6,2", 6},        {0, 0, nullptr, " 5 , 1", 5},
        {0, 0, nullptr, "", 0},    {0, 0, nullptr, nullptr, 0}, {7, 0, "bad", "bad", 7},
        {0, 6, "bad", nullptr, 6},
    };
    for (const Case& c : cases) {
        const EnvScope tess("TESS_THREADS", c.tess);
        const EnvScope omp("OMP_NUM_THREADS", c.omp);
        tess::setThreadCount(c.set);
        {
            const tess::ThreadCountScope scope(c.scope);
            EXPECT_EQ(threadCount(), c.want ? capped(c.want) : tess::permittedProcessors())
                << c.scope << ' ' << c.set << ' ' << (c.tess ? c.tess : "-") << ' '
                << (c.omp ? c.omp : "-");
        }
        tess::setThreadCount(0);
    }
    EXPECT_EQ(tess::permittedProcessors(), capped(tess::availableProcessors()));
}

TEST(ThreadEnv, BadValuesNameTheirVariable) {
    const EnvScope tessUnset("TESS_THREADS", nullptr);
    for (const char* bad : {"many", "0", "-2", "1.5", "99999", ",4"}) {
        const EnvScope omp("OMP_NUM_THREADS", bad);
        try {
            threadCount();
            ADD_FAILURE() << "OMP_NUM_THREADS=" << bad << " accepted";
        } catch (const tess::ThreadCountError& e) {
            EXPECT_NE(std::string(e.what()).find("OMP_NUM_THREADS"), std::string::npos) << e.what();
        }
        const EnvScope tess("TESS_THREADS", bad);
        EXPECT_THROW(threadCount(), tess::ThreadCountError);
    }
    EXPECT_THROW(tess::ThreadCountScope(-1), std::invalid_argument);
    EXPECT_THROW(tess::ThreadCountScope(tess::kMaxThreads + 1), std::invalid_argument);
}

// The scope is this thread's: another thread keeps the process's order.
TEST(ThreadEnv, AScopeIsOneThreadsOwn) {
    const EnvScope tess("TESS_THREADS", "2");
    const EnvScope omp("OMP_NUM_THREADS", nullptr);
    const tess::ThreadCountScope outer(3);
    int other = 0;
    std::thread([&] { other = threadCount(); }).join();
    EXPECT_EQ(other, capped(2));
    {
        const tess::ThreadCountScope inner(1);
        EXPECT_EQ(threadCount(), 1);
        const tess::ThreadCountScope none(0);  // 0 keeps what is set
        EXPECT_EQ(threadCount(), 1);
    }
    EXPECT_EQ(threadCount(), capped(3));
    EXPECT_EQ(tess::teamSize(10, 4), std::min(capped(3), 3));
}

// The test build's seam: under a ThreadScope every row is worth a thread,
// so small cases split too; outside it the callers' own least rows count.
TEST(ThreadEnv, TestScopesSplitSmallCases) {
    {
        const tess::test::ThreadScope scope(3);
        EXPECT_EQ(tess::teamSize(3, 1024), capped(3));
        EXPECT_EQ(tess::teamSize(2, 1024), std::min(capped(3), 2));
    }
    const tess::ThreadCountScope three(3);
    EXPECT_EQ(tess::teamSize(3, 1024), 1);
    EXPECT_EQ(tess::teamSize(3 * 1024, 1024), capped(3));
}

#ifdef _OPENMP
// omp_set_num_threads (what threadpoolctl calls) counts where
// OMP_NUM_THREADS would, until it is set back.
TEST(ThreadEnv, HonoursOmpSetNumThreads) {
    const EnvScope tessUnset("TESS_THREADS", nullptr);
    const EnvScope ompUnset("OMP_NUM_THREADS", nullptr);
    const int before = omp_get_max_threads();
    const int other = before == 2 ? 3 : 2;
    omp_set_num_threads(other);
    EXPECT_EQ(threadCount(), capped(other));
    {
        const EnvScope tess("TESS_THREADS", "5");
        EXPECT_EQ(threadCount(), capped(5));
    }
    omp_set_num_threads(before);
    EXPECT_EQ(threadCount(), tess::permittedProcessors());
}
#endif

}  // namespace
