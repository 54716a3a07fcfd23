// A team of threads that lives across the iterations of a loop: one
// region, with barriers and serial sections inside, instead of a thread
// start and join per iteration. The threads come from the process's pool
// (team_sync.h); a waiting thread spins briefly, then sleeps. A team of one
// runs on the calling thread with the same code and no synchronisation.
#pragma once

#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "team_sync.h"

namespace tess {
// The rows [begin, end) a thread takes.
struct RowRange {
    int32_t begin = 0;
    int32_t end = 0;
};

// One thread's view of its team, inside runTeam.
class ThreadTeam {
  public:
    // Thread `index` of a team that shares `shared` (size threads); a
    // team of one needs none.
    ThreadTeam(int index, int size, detail::TeamShared* shared = nullptr)
        : index_(index), size_(size), shared_(size > 1 ? shared : nullptr) {}

    int index() const { return index_; }
    int size() const { return size_; }

    // Waits until every thread of the team arrives; on the way, every write
    // of each thread becomes visible to the others.
    void barrier() const {
        if (shared_) shared_->barrier();
    }

    // Runs f on thread 0 alone, then waits for the team: f sees everything
    // the team wrote before the call, the team everything f wrote after it.
    // Every thread must call it (the same number of times). One meeting of
    // the team, not two barriers: the others wait while thread 0 runs f.
    template <class F>
    void serial(F&& f) const {
        if (shared_)
            shared_->serial(index_, f);
        else
            f();
    }

    // Calls f(i) for every i in [0, count), each on the thread that takes
    // it first (for work of uneven size), then waits for the team. Every
    // thread must call it with the same count. f must not throw.
    template <class F>
    void forEachDynamic(int64_t count, F&& f) const {
        if (!shared_) {
            for (int64_t i = 0; i < count; ++i) f(i);
            return;
        }
        const int64_t first = ticketBase_;
        ticketBase_ += (count > 0 ? count : 0) + size_;
        for (;;) {
            const int64_t i = shared_->tickets.fetch_add(1, std::memory_order_relaxed) - first;
            if (i >= count) break;
            f(i);
        }
        shared_->barrier();
    }

    // Calls f(RowRange) for consecutive blocks that cover [begin, end), about
    // four a thread and at most kMaxBlockRows rows each, each block on the
    // thread that takes it first (a thread that is held up takes fewer),
    // then waits for the team. Every thread must call it with the same
    // range. f must not throw.
    template <class F>
    void forEachBlock(int32_t begin, int32_t end, F&& f) const {
        forEachBlockThenSerial(
            begin, end, [&](int64_t, const RowRange& rows) { f(rows); }, [] {});
    }

    // The blocks that forEachBlock cuts [begin, end) into: `count` blocks of
    // `rows` rows (the last one shorter), block b from begin + b * rows.
    struct Blocks {
        int64_t count = 0;
        int64_t rows = 1;
    };
    Blocks blocks(int32_t begin, int32_t end) const { return blocksOf(begin, end, size_); }
    // The same for a team of `size` threads.
    static Blocks blocksOf(int32_t begin, int32_t end, int size) {
        constexpr int64_t kMaxBlockRows = 2048;
        const int64_t rows = int64_t{end} - begin;
        if (rows <= 0) return Blocks{};
        const int64_t wanted = (rows + 4 * size - 1) / (4 * size);
        const int64_t block = wanted < kMaxBlockRows ? wanted : kMaxBlockRows;
        return Blocks{(rows + block - 1) / block, block};
    }

    // As forEachBlock, f called as f(b, RowRange) for block b of blocks(),
    // and the team's closing meeting is serial(last) in place of a barrier:
    // last runs on thread 0 once every block is done (one meeting, not two).
    // f must not throw.
    template <class F, class S>
    void forEachBlockThenSerial(int32_t begin, int32_t end, F&& f, S&& last) const {
        const Blocks cut = blocks(begin, end);
        if (shared_) {
            // The tickets need a meeting of the team between two calls (see
            // TeamShared::tickets): the serial section is one.
            const int64_t first = ticketBase_;
            ticketBase_ += cut.count + size_;
            for (;;) {
                const int64_t b = shared_->tickets.fetch_add(1, std::memory_order_relaxed) - first;
                if (b >= cut.count) break;
                f(b, blockAt(begin, end, cut, b));
            }
        } else {
            for (int64_t b = 0; b < cut.count; ++b) f(b, blockAt(begin, end, cut, b));
        }
        serial(last);
    }

    // This thread's share of [begin, end): consecutive blocks, thread t
    // taking the t-th, sizes differing by at most one.
    RowRange share(int32_t begin, int32_t end) const { return split(begin, end, index_); }

    // Block t of [begin, end) split as share() does.
    RowRange split(int32_t begin, int32_t end, int t) const {
        const int64_t length = int64_t{end} - begin;
        return RowRange{static_cast<int32_t>(begin + length * t / size_),
                        static_cast<int32_t>(begin + length * (t + 1) / size_)};
    }

  private:
    static RowRange blockAt(int32_t begin, int32_t end, const Blocks& cut, int64_t b) {
        const int64_t first = begin + b * cut.rows;
        const int64_t last = first + cut.rows < end ? first + cut.rows : end;
        return RowRange{static_cast<int32_t>(first), static_cast<int32_t>(last)};
    }

    int index_;
    int size_;
    detail::TeamShared* shared_;
    mutable int64_t ticketBase_ = 0;  // where this thread's next forEachDynamic starts
};

// Runs body(team) on `threads` threads at once (1 or less: on the calling
// thread). body must not let an exception escape between two barriers on
// some threads only; runTeam itself passes on an exception that escapes
// body (the one of the lowest thread) after every thread has ended.
// Allocates the team's state (and the pool's threads on first use).
template <class Body>
void runTeam(int threads, Body&& body) {
#ifdef TESS_ONE_THREAD
    threads = 1;
#endif
    detail::noteTeam(threads > 1 ? threads : 1);
    if (threads <= 1) {
        body(ThreadTeam(0, 1));
        return;
    }
    struct Region {
        Body& body;
        detail::TeamShared shared;
        std::vector<std::exception_ptr> failures;
    } region{body, detail::TeamShared(threads), std::vector<std::exception_ptr>(threads)};
    detail::runOnPool(
        threads,
        [](void* context, int index) {
            auto& r = *static_cast<Region*>(context);
            try {
                r.body(ThreadTeam(index, r.shared.size, &r.shared));
            } catch (...) {
                r.failures[static_cast<size_t>(index)] = std::current_exception();
            }
        },
        &region);
    for (const std::exception_ptr& failure : region.failures)
        if (failure) std::rethrow_exception(failure);
}

// Calls f(i) for every i in [0, count) on `threads` threads (at most count),
// each taking the next i not yet taken (for work of uneven size). f must not
// throw.
template <class F>
void forEachDynamic(int threads, int64_t count, F&& f) {
    if (threads > 1 && count > 1) {
        runTeam(count < threads ? static_cast<int>(count) : threads,
                [&](const ThreadTeam& team) { team.forEachDynamic(count, f); });
        return;
    }
    for (int64_t i = 0; i < count; ++i) f(i);
}

}  // namespace tess
