// Thread counts for the tests: the counts every threaded suite runs with,
// a scope that sets the process's count and clears it after, and the run on
// one thread that a threaded run is compared with.
#pragma once

#include <cstdint>
#include <utility>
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

// The results of a reference run on one thread and of a run on more.
template <class One, class Many = One>
struct ThreadedRuns {
    One one;
    Many many;
};

// reference() on one thread, then run() on `threads` threads, each inside a
// ThreadScope of its own: the two results that a test of the threaded paths
// compares.
template <class Reference, class Run>
auto oneThreadThenMany(int threads, Reference&& reference, Run&& run)
    -> ThreadedRuns<decltype(reference()), decltype(run())> {
    auto one = [&] {
        const ThreadScope serial(1);
        return reference();
    }();
    const ThreadScope many(threads);
    return {std::move(one), run()};
}

// run() on one thread and on `threads` threads.
template <class Run>
auto oneThreadThenMany(int threads, Run&& run) {
    return oneThreadThenMany(threads, run, run);
}

}  // namespace tess::test
