#include "thread_count.h"

#include <sched.h>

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
