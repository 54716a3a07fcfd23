// A team of threads that lives across the iterations of a loop: one
// parallel region, with barriers and serial sections inside, instead of a
// thread start and join per iteration. Over OpenMP when the build has it; a
// team of one on the calling thread otherwise (or when one thread is asked
// for), with the same code and no region at all.
#pragma once

#include <cstdint>
#include <exception>
#include <utility>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace tess {

// The rows [begin, end) a thread takes.
struct RowRange {
    int32_t begin = 0;
    int32_t end = 0;
};

// One thread's view of its team, inside runTeam.
class ThreadTeam {
  public:
    ThreadTeam(int index, int size) : index_(index), size_(size) {}

    int index() const { return index_; }
    int size() const { return size_; }

    // Waits until every thread of the team arrives; on the way, every write
    // of each thread becomes visible to the others.
    void barrier() const {
#ifdef _OPENMP
        if (size_ > 1) {
#pragma omp barrier
        }
#endif
    }

    // Runs f on thread 0 alone, then waits for the team: f sees everything
    // the team wrote before the call, the team everything f wrote after it.
    // Every thread must call it (the same number of times).
    template <class F>
    void serial(F&& f) const {
        barrier();
        if (index_ == 0) f();
        barrier();
    }

    // Calls f(i) for every i in [0, count), each on the thread that takes
    // it first (for work of uneven size), then waits for the team. Every
    // thread must call it with the same count. f must not throw.
    template <class F>
    void forEachDynamic(int64_t count, F&& f) const {
#ifdef _OPENMP
        if (size_ > 1) {
#pragma omp for schedule(dynamic, 1)
            for (int64_t i = 0; i < count; ++i) f(i);
            return;
        }
#endif
        for (int64_t i = 0; i < count; ++i) f(i);
    }

    // Calls f(RowRange) for consecutive blocks that cover [begin, end), about
    // four a thread and at most kMaxBlockRows rows each, each block on the
    // thread that takes it first (a thread that is held up takes fewer),
    // then waits for the team. Every thread must call it with the same
    // range. f must not throw.
    template <class F>
    void forEachBlock(int32_t begin, int32_t end, F&& f) const {
        constexpr int64_t kMaxBlockRows = 2048;
        const int64_t rows = int64_t{end} - begin;
        if (rows <= 0) {
            barrier();
            return;
        }
        const int64_t wanted = (rows + 4 * size_ - 1) / (4 * size_);
        const int64_t block = wanted < kMaxBlockRows ? wanted : kMaxBlockRows;
        forEachDynamic((rows + block - 1) / block, [&](int64_t b) {
            const int64_t first = begin + b * block;
            const int64_t last = first + block < end ? first + block : end;
            f(RowRange{static_cast<int32_t>(first), static_cast<int32_t>(last)});
        });
    }

    // This thread's share of [begin, end): consecutive blocks, thread t
    // taking the t-th, sizes differing by at most one.
    RowRange share(int32_t begin, int32_t end) const {
        return split(begin, end, index_);
    }

    // Block t of [begin, end) split as share() does.
    RowRange split(int32_t begin, int32_t end, int t) const {
        const int64_t length = int64_t{end} - begin;
        return RowRange{static_cast<int32_t>(begin + length * t / size_),
                        static_cast<int32_t>(begin + length * (t + 1) / size_)};
    }

  private:
    int index_;
    int size_;
};

// Runs body(team) on `threads` threads at once (1 or less: on the calling
// thread, no region). body must not let an exception escape between two
// barriers on some threads only; runTeam itself passes on an exception that
// escapes body (the one of the lowest thread) after every thread has ended.
// Allocates what the OpenMP runtime needs for its threads.
template <class Body>
void runTeam(int threads, Body&& body) {
#ifdef _OPENMP
    if (threads > 1) {
        std::exception_ptr failure;
        int failedThread = threads;
#pragma omp parallel num_threads(threads)
        {
            const ThreadTeam team(omp_get_thread_num(), omp_get_num_threads());
            try {
                body(team);
            } catch (...) {
#pragma omp critical(tess_run_team)
                if (team.index() < failedThread) {
                    failedThread = team.index();
                    failure = std::current_exception();
                }
            }
        }
        if (failure) std::rethrow_exception(failure);
        return;
    }
#endif
    (void)threads;
    body(ThreadTeam(0, 1));
}

// Calls f(i) for every i in [0, count) on `threads` threads, each taking the
// next i not yet taken (for work of uneven size). f must not throw.
template <class F>
void forEachDynamic(int threads, int64_t count, F&& f) {
#ifdef _OPENMP
    if (threads > 1 && count > 1) {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
        for (int64_t i = 0; i < count; ++i) f(i);
        return;
    }
#endif
    (void)threads;
    for (int64_t i = 0; i < count; ++i) f(i);
}

}  // namespace tess
