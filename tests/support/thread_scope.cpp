/*
 * Keeps a process-wide override of the least rows a thread in an atomic, which the library reads
 * through leastEachOverride(). ThreadScope saves this and the thread count, and puts both back, so
 * nested scopes unwind correctly.
 */
#include "thread_scope.h"

#include <algorithm>
#include <atomic>

#include "least_each_seam.h"
#include "thread_count.h"

namespace {

std::atomic<int64_t> leastEach{0};

}  // namespace

// Takes precedence over the library's weak definition (0) in every test
// executable that links this file.
int64_t tess::detail::leastEachOverride() {
    // Relaxed order is enough for a lone number that publishes no other data.
    return leastEach.load(std::memory_order_relaxed);
}

namespace tess::test {

void setLeastEachForTests(int64_t rows) {
    leastEach.store(rows > 0 ? rows : 0, std::memory_order_relaxed);
}

int64_t leastEachForTests() {
    return leastEach.load(std::memory_order_relaxed);
}

std::vector<int> threadCountsUnderTest() {
    std::vector<int> counts = {1, 2, 3, tess::availableProcessors()};
    std::sort(counts.begin(), counts.end());
    // unique drops only adjacent repeats, hence the sort: with 2 processors, 1, 2, 2, 3 becomes 1,
    // 2, 3.
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

ThreadScope::ThreadScope(int threads)
    : previous_(tess::threadCountSetting()), previousLeastEach_(leastEachForTests()) {
    tess::setThreadCount(threads);
    setLeastEachForTests(1);
}

ThreadScope::~ThreadScope() {
    tess::setThreadCount(previous_);
    setLeastEachForTests(previousLeastEach_);
}

}  // namespace tess::test
