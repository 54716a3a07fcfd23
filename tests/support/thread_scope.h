// Thread counts for the tests: the counts every threaded suite runs with,
// and a scope that sets the process's count and clears it after.
#pragma once

#include <cstdint>
#include <vector>

namespace tess::test {

// 1, 2, 3 and the processors this process may use, without repeats, in
// increasing order.
std::vector<int> threadCountsUnderTest();

// Every teamSize() call of this process takes `rows` (>= 1) as its least
// rows a thread, in place of its own; 0 restores the callers' own. Only the
// test build has it (the library's seam, least_each_seam.h). Not meant to be
// changed while a region runs.
void setLeastEachForTests(int64_t rows);
int64_t leastEachForTests();

// Sets setThreadCount(threads) for the scope's lifetime (0: no setting),
// with every row of a loop worth a thread of its own (setLeastEachForTests(1)),
// so that even small cases split among the threads; restores both after.
class ThreadScope {
  public:
    explicit ThreadScope(int threads);
    ~ThreadScope();
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

  private:
    int previous_;
    int64_t previousLeastEach_;
};

}  // namespace tess::test
