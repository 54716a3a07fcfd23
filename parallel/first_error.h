// The error that one thread would have met first, among the errors that
// several threads meet in any order: each is recorded with its place in the
// serial order, and the one with the lowest place is passed on.
#pragma once

#include <cstdint>
#include <exception>
#include <limits>
#include <vector>

namespace tess {

class FirstError {
  public:
    // Slots for `threads` threads. Allocates.
    explicit FirstError(int threads) : slots_(static_cast<size_t>(threads > 0 ? threads : 1)) {}

    // Keeps the error of thread `thread` at serial place `place` when it comes
    // before the one that thread holds (call from within its catch block, or
    // with an exception_ptr). Each thread writes its own slot only.
    void record(int thread, int64_t place, std::exception_ptr error) {
        Slot& s = slots_[static_cast<size_t>(thread)];
        if (!s.error || place < s.place) {
            s.place = place;
            s.error = std::move(error);
        }
    }

    // The lowest place recorded by any thread (INT64_MAX when none). Read
    // after the threads have met at a barrier.
    int64_t firstPlace() const {
        int64_t first = std::numeric_limits<int64_t>::max();
        for (const Slot& s : slots_)
            if (s.error && s.place < first) first = s.place;
        return first;
    }

    bool any() const { return firstPlace() != std::numeric_limits<int64_t>::max(); }

    // Rethrows the error with the lowest place (the lowest thread on a tie),
    // if any.
    void rethrowFirst() const {
        const Slot* first = nullptr;
        for (const Slot& s : slots_)
            if (s.error && (!first || s.place < first->place)) first = &s;
        if (first) std::rethrow_exception(first->error);
    }

  private:
    struct Slot {
        int64_t place = std::numeric_limits<int64_t>::max();
        std::exception_ptr error;
    };
    std::vector<Slot> slots_;
};

}  // namespace tess
