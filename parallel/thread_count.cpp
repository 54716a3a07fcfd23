/*
 * Settles how many threads a parallel region gets from settings, the affinity mask, the cgroup
 * quota and the machine's load. threadCount() and teamSize() both go through chosenCount(), which
 * caps whichever source wins by the quota; teamSize() then limits the count by the amount of work
 * and, for a default count only, by the load. The process-wide count is an atomic and a scope's
 * count is thread-local, while the quota is worked out once and kept. The parsers take plain text,
 * apart from the functions that read the files.
 */
#include "thread_count.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "least_each_seam.h"
#include "team_sync.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace tess {
namespace {

// A static inside a function exists from its first use, so a static initializer elsewhere can
// already set or read the count. 0 means not set.
std::atomic<int>& explicitCount() {
    static std::atomic<int> count{0};
    return count;
}

// 0 means no scope is in force. A pooled thread has its own copy, so it does not see the scope of
// the thread that started the region.
thread_local int scopeCount = 0;

void checkCount(int count, const char* who) {
    if (count < 0 || count > kMaxThreads)
        throw std::invalid_argument(std::string(who) + ": " + std::to_string(count) + " threads");
}

// An environment variable's thread count, 0 when it is unset or empty.
// OMP_NUM_THREADS may be a list (one count per nesting level): its first
// entry counts here.
int environmentCount(const char* name, bool list) {
    const char* env = std::getenv(name);
    // 0 can stand for "not set" because parseThreadCount never returns it: a written 0 throws.
    if (!env || !*env) return 0;
    std::string_view text(env);
    if (list) {
        // The OpenMP runtime's own reading: spaces around the first entry.
        text = text.substr(0, text.find(','));
        const size_t first = text.find_first_not_of(" \t");
        text = first == std::string_view::npos ? std::string_view() : text.substr(first);
        // " 4 , 2" has become "4 , 2" cut to "4 " by now, and this leaves "4". For a blank entry
        // find_last_not_of gives npos, npos + 1 wraps to 0, and the empty text is then refused by
        // parseThreadCount.
        text = text.substr(0, text.find_last_not_of(" \t") + 1);
    }
    try {
        return parseThreadCount(text);
    } catch (const std::invalid_argument& e) {
        throw ThreadCountError("invalid value '" + std::string(env) + "' for " + name + ": " +
                               e.what());
    }
}

#ifdef _OPENMP
// The runtime's count when this library was loaded: the runtime takes it
// from OMP_NUM_THREADS then, or from the processors. A later difference is
// omp_set_num_threads at work.
const int ompCountAtLoad = omp_get_max_threads();
#endif

// omp_get_max_threads() when omp_set_num_threads has changed it on this
// thread since the library was loaded; 0 otherwise.
int changedOpenMpCount() {
#ifdef _OPENMP
    const int now = omp_get_max_threads();
    if (now != ompCountAtLoad && now >= 1) return std::min(now, kMaxThreads);
#endif
    return 0;
}

// A quota is at least 1 when there is one, so a count of 1 or more never drops to 0 here.
int quotaCap(int count) {
    const std::optional<int> quota = processCpuQuota();
    return quota ? std::min(count, *quota) : count;
}

}  // namespace

int parseThreadCount(std::string_view text) {
    if (text.empty()) throw std::invalid_argument("expected a number of threads, 1 or more");
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            throw std::invalid_argument("expected a number of threads, 1 or more");
        value = value * 10 + (c - '0');
        // Checked at every digit, so value stays below 10 * kMaxThreads + 10 and cannot overflow
        // however long the text is. Leading zeros pass: "004" is 4.
        if (value > kMaxThreads)
            throw std::invalid_argument("at most " + std::to_string(kMaxThreads) + " threads");
    }
    if (value < 1) throw std::invalid_argument("expected a number of threads, 1 or more");
    return static_cast<int>(value);
}

int availableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // This fails, for one, when the kernel's mask is larger than cpu_set_t; the count then falls
    // back to one processor.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

int permittedProcessors() {
    return quotaCap(availableProcessors());
}

void setThreadCount(int count) {
    checkCount(count, "setThreadCount");
    explicitCount().store(count, std::memory_order_relaxed);
}

int threadCountSetting() {
    return explicitCount().load(std::memory_order_relaxed);
}

// previous_ is saved before the check, and a throwing constructor runs no destructor, so a refused
// count leaves scopeCount untouched.
ThreadCountScope::ThreadCountScope(int count) : previous_(scopeCount) {
    checkCount(count, "ThreadCountScope");
    // With 0 an enclosing scope stays in force: a scope of 0 inside one of 4 still gives 4.
    if (count > 0) scopeCount = count;
}

ThreadCountScope::~ThreadCountScope() {
    // Scopes must end on the thread that made them, innermost first, or a stale count is put back.
    scopeCount = previous_;
}

namespace {

// The count of the order above, and whether it is the default (none of the
// settings 1-4 was set).
int chosenCount(bool* isDefault) {
    *isDefault = false;
    if (scopeCount > 0) return quotaCap(scopeCount);
    const int set = explicitCount().load(std::memory_order_relaxed);
    if (set > 0) return quotaCap(set);
    // The environment is read only when neither a scope nor setThreadCount decides, so a bad value
    // throws only then.
    if (const int tess = environmentCount("TESS_THREADS", false)) return quotaCap(tess);
    if (const int omp = environmentCount("OMP_NUM_THREADS", true)) return quotaCap(omp);
    if (const int omp = changedOpenMpCount()) return quotaCap(omp);
    *isDefault = true;
    return permittedProcessors();
}

// The processors that other threads leave free now, of `permitted`.
int freeNow(int permitted) {
    const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    // Without a readable load the count stays uncapped.
    if (fd < 0) return permitted;
    char text[128];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return permitted;
    const std::optional<int> runnable =
        runnableFromLoadavg(std::string_view(text, static_cast<size_t>(got)));
    if (!runnable) return permitted;
    return freeProcessors(permitted, *runnable, detail::idleSpinningThreads());
}

}  // namespace

int threadCount() {
    bool isDefault = false;
    return chosenCount(&isDefault);
}

std::optional<int> runnableFromLoadavg(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string a, b, c, tasks;
    if (!(in >> a >> b >> c >> tasks)) return std::nullopt;
    const size_t slash = tasks.find('/');
    if (slash == 0 || slash == std::string::npos) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < slash; ++i) {
        // The bound is tested before the multiplication, so value reaches 10,000,009 at most and
        // fits an int.
        if (tasks[i] < '0' || tasks[i] > '9' || value > 1'000'000) return std::nullopt;
        value = value * 10 + (tasks[i] - '0');
    }
    return value;
}

int freeProcessors(int permitted, int runnable, int ownIdle) {
    // With 8 permitted, 6 runnable and 2 of its own idle, 3 others leave 5. The two counts are
    // taken at different moments, so others can be negative, which counts as 0.
    const int others = runnable - 1 - ownIdle;
    return std::max(1, std::min(permitted, permitted - std::max(0, others)));
}

int teamSize(int64_t items, int64_t leastEach) {
    const int64_t forced = detail::leastEachOverride();
    if (forced > 0) leastEach = forced;
    if (leastEach < 1) leastEach = 1;
    // Rounded up: 10 items at 4 each make 3 useful threads. No items give 0, which the return
    // raises to 1.
    const int64_t useful = (items + leastEach - 1) / leastEach;
    bool isDefault = false;
    int threads = chosenCount(&isDefault);
    // /proc/loadavg is read only when its answer could still lower the result.
    if (threads > 1 && useful > 1 && isDefault) threads = freeNow(threads);
    return static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(threads, useful)));
}

std::optional<int> cpuQuotaFromText(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || period <= 0 || quota == "max") return std::nullopt;
    long long q = 0;
    for (const char c : quota) {
        if (c < '0' || c > '9') return std::nullopt;
        q = q * 10 + (c - '0');
        // Keeps q * 10 + 9 within a long long at the next digit.
        if (q > (1LL << 50)) return std::nullopt;
    }
    if (q <= 0) return std::nullopt;
    // "150000 100000" gives 249999 / 100000 = 2 processors.
    const long long cpus = (q + period - 1) / period;
    return static_cast<int>(std::min<long long>(cpus, kMaxThreads));
}

std::optional<int> cgroupCpuQuota(std::string_view procSelfCgroup, const std::string& mountRoot) {
    // The cgroup v2 line is "0::/path/of/the/group".
    std::istringstream lines{std::string(procSelfCgroup)};
    std::string line, path;
    bool found = false;
    while (std::getline(lines, line))
        if (line.rfind("0::", 0) == 0) {
            path = line.substr(3);
            found = true;
        }
    if (!found) return std::nullopt;
    std::optional<int> tightest;
    // From "/a/b" this reads cpu.max in /a/b, then /a, then the root, where path is empty. A
    // group's limit also binds the groups below it, so the smallest one counts; a level without a
    // usable file is passed over.
    for (;;) {
        std::ifstream file(mountRoot + path + (path.empty() || path.back() != '/' ? "/" : "") +
                           "cpu.max");
        std::stringstream text;
        if (file && (text << file.rdbuf())) {
            const std::optional<int> quota = cpuQuotaFromText(text.str());
            if (quota && (!tightest || *quota < *tightest)) tightest = quota;
        }
        if (path.empty() || path == "/") break;
        const size_t slash = path.find_last_of('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    return tightest;
}

std::optional<int> processCpuQuota() {
    static const std::optional<int> quota = [] {
        std::ifstream file("/proc/self/cgroup");
        std::stringstream text;
        // Spelled out rather than nullopt, because both returns of the lambda must have the same
        // type.
        if (!file || !(text << file.rdbuf())) return std::optional<int>();
        return cgroupCpuQuota(text.str(), "/sys/fs/cgroup");
    }();
    return quota;
}

}  // namespace tess

namespace tess::detail {

// The library's own: no override. The test build links a definition that
// takes precedence (tests/support/thread_scope.cpp).
__attribute__((weak)) int64_t leastEachOverride() {
    return 0;
}

}  // namespace tess::detail
