// How many threads the parallel loops use, decided in one place. The first
// of these that is set wins:
//   1. this thread's ThreadCountScope (a per-call count, Python's n_jobs),
//   2. setThreadCount (tessbatch --threads / -j),
//   3. the environment variable TESS_THREADS,
//   4. OMP_NUM_THREADS (its first entry), or the OpenMP runtime's count when
//      omp_set_num_threads changed it (threadpoolctl does so),
//   5. the processors this process may run on (its affinity mask),
// and the result is never more than the cgroup's CPU quota (cgroup v2
// cpu.max, rounded up) when one is set. When none of 1-4 is set, a team
// also takes no more threads than there are processors that other threads
// leave free when it starts (at least one): on a machine where other
// programs hold the cores, extra threads only wait for each other. Any
// count gives the same results, bit for bit.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tess {

// A thread count that is not a whole number from 1 to kMaxThreads; what()
// names where it came from (TESS_THREADS, OMP_NUM_THREADS) and what is wrong.
struct ThreadCountError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The thread count for the next parallel region, in the order above. Reads
// the environment on every call (the cgroup quota once a process); allocates
// only for the message of an error. Throws ThreadCountError naming
// TESS_THREADS or OMP_NUM_THREADS and its value when that is not a whole
// number from 1 to kMaxThreads.
int threadCount();

// Sets the thread count for every later region of this process (count >= 1),
// or clears the setting (count 0). Not meant to be called while a region
// runs. Throws std::invalid_argument for a count outside 0..kMaxThreads.
void setThreadCount(int count);

// The count set by setThreadCount (0: none).
int threadCountSetting();

// For its lifetime, the regions that this thread starts use `count` threads
// (capped by the CPU quota), whatever the process's setting; 0 leaves the
// order above as it is. Scopes nest; other threads are not affected.
// Throws std::invalid_argument for a count outside 0..kMaxThreads.
class ThreadCountScope {
  public:
    explicit ThreadCountScope(int count);
    ~ThreadCountScope();
    ThreadCountScope(const ThreadCountScope&) = delete;
    ThreadCountScope& operator=(const ThreadCountScope&) = delete;

  private:
    int previous_;
};

// The threads for work of `items` like items when each thread should take at
// least `leastEach` of them (a team start and every barrier cost time, which
// small shares do not repay): threadCount() capped at ceil(items / leastEach),
// and at least 1; when the count is the default (no setting of 1-4 above),
// capped too at the processors that other threads leave free (from
// /proc/loadavg). Throws as threadCount().
int teamSize(int64_t items, int64_t leastEach);

// The threads running or ready to run on the machine, the fourth field's
// first number of the text of /proc/loadavg ("0.50 0.40 0.30 3/500 123");
// nothing for text not of that form.
std::optional<int> runnableFromLoadavg(std::string_view text);

// Of `permitted` processors, those that `runnable` threads leave free, when
// the caller and `ownIdle` threads of its own (spinning pool threads) are
// among them: permitted - (runnable - 1 - ownIdle), from 1 to permitted.
int freeProcessors(int permitted, int runnable, int ownIdle);

// The processors this process may use: its affinity mask, capped by the
// CPU quota (at least 1). What "all threads" (n_jobs=-1) means.
int permittedProcessors();

// The processors in this process's affinity mask (at least 1).
int availableProcessors();

// The largest thread count accepted.
constexpr int kMaxThreads = 4096;

// A thread count written as decimal digits, 1 to kMaxThreads. Throws
// std::invalid_argument saying what is wrong (the caller adds whose value it
// was).
int parseThreadCount(std::string_view text);

// The processors that the text of a cgroup v2 cpu.max file allows
// ("QUOTA PERIOD" in microseconds: ceil(QUOTA / PERIOD), at least 1), or
// nothing for "max ..." and for text that is not of that form.
std::optional<int> cpuQuotaFromText(std::string_view text);

// The tightest cpu.max quota on the path from the cgroup that the text of
// /proc/self/cgroup names (its "0::PATH" line) up to the root, the cgroup
// tree mounted at `mountRoot`; nothing when no file along the way sets one
// (or the text has no cgroup v2 line). Reads files; allocates.
std::optional<int> cgroupCpuQuota(std::string_view procSelfCgroup, const std::string& mountRoot);

// cgroupCpuQuota of this process under /sys/fs/cgroup, read once.
std::optional<int> processCpuQuota();

}  // namespace tess
