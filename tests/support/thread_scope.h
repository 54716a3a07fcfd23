// Thread counts for the tests: the counts every threaded suite runs with,
// and a scope that sets the process's count and clears it after.
#pragma once

#include <vector>

namespace tess::test {

// 1, 2, 3 and the processors this process may use, without repeats, in
// increasing order.
std::vector<int> threadCountsUnderTest();

// Sets setThreadCount(threads) for the scope's lifetime (0: no setting),
// restoring the setting found after.
class ThreadScope {
  public:
    explicit ThreadScope(int threads);
    ~ThreadScope();
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

  private:
    int previous_;
};

}  // namespace tess::test
