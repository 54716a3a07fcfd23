#include "thread_scope.h"

#include <algorithm>

#include "thread_count.h"

namespace tess::test {

std::vector<int> threadCountsUnderTest() {
    std::vector<int> counts = {1, 2, 3, tess::availableProcessors()};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

ThreadScope::ThreadScope(int threads)
    : previous_(tess::threadCountSetting()), previousLeastEach_(tess::leastEachForTests()) {
    tess::setThreadCount(threads);
    tess::setLeastEachForTests(1);
}

ThreadScope::~ThreadScope() {
    tess::setThreadCount(previous_);
    tess::setLeastEachForTests(previousLeastEach_);
}

}  // namespace tess::test
