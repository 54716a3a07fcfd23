#include "thread_count.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tess {
namespace {

std::atomic<int>& explicitCount() {
    static std::atomic<int> count{0};
    return count;
}

std::atomic<int64_t>& leastEachOverride() {
    static std::atomic<int64_t> leastEach{0};
    return leastEach;
}

}  // namespace

int parseThreadCount(std::string_view text) {
    if (text.empty()) throw std::invalid_argument("expected a number of threads, 1 or more");
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            throw std::invalid_argument("expected a number of threads, 1 or more");
        value = value * 10 + (c - '0');
        if (value > kMaxThreads)
            throw std::invalid_argument("at most " + std::to_string(kMaxThreads) + " threads");
    }
    if (value < 1) throw std::invalid_argument("expected a number of threads, 1 or more");
    return static_cast<int>(value);
}

int availableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

void setThreadCount(int count) {
    if (count < 0 || count > kMaxThreads)
        throw std::invalid_argument("setThreadCount: " + std::to_string(count) + " threads");
    explicitCount().store(count, std::memory_order_relaxed);
}

int threadCountSetting() {
    return explicitCount().load(std::memory_order_relaxed);
}

int threadCount() {
    const int set = explicitCount().load(std::memory_order_relaxed);
    if (set > 0) return set;
    const char* env = std::getenv("TESS_THREADS");
    if (env && *env) {
        try {
            return parseThreadCount(env);
        } catch (const std::invalid_argument& e) {
            throw ThreadCountError("invalid value '" + std::string(env) +
                                   "' for TESS_THREADS: " + e.what());
        }
    }
    return availableProcessors();
}

}  // namespace tess

namespace tess {

void setLeastEachForTests(int64_t leastEach) {
    leastEachOverride().store(leastEach > 0 ? leastEach : 0, std::memory_order_relaxed);
}

int64_t leastEachForTests() {
    return leastEachOverride().load(std::memory_order_relaxed);
}

int teamSize(int64_t items, int64_t leastEach) {
    const int64_t forced = leastEachForTests();
    if (forced > 0) leastEach = forced;
    if (leastEach < 1) leastEach = 1;
    const int64_t useful = (items + leastEach - 1) / leastEach;
    const int threads = threadCount();
    return static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(threads, useful)));
}

}  // namespace tess
