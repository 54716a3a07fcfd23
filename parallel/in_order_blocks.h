// Work that must take the blocks of a team's loop in block order (a sum in
// a defined order), done while the team is still on later blocks: each
// thread marks its blocks done as it finishes them, and a thread that finds
// the next blocks in order done steps through them, one thread at a time,
// so that the ordered work costs the team's closing meeting only what the
// last blocks leave.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tess {

class InOrderBlocks {
  public:
    // Blocks 0..count-1, none done. Called while no thread of a team uses
    // it. Allocates when count is the largest so far.
    void reset(int64_t count) {
        if (count > capacity_) {
            done_ = std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(count));
            capacity_ = count;
        }
        for (int64_t b = 0; b < count; ++b) done_[b].store(0, std::memory_order_relaxed);
        count_ = count;
        next_ = 0;
        busy_.store(false, std::memory_order_relaxed);
    }

    // Block b is done: what this thread wrote before the call is seen by
    // step. Then, unless another thread is stepping (which then takes b in
    // its turn), calls step(c) on this thread for the blocks c in order from
    // the first not yet stepped, as long as they are done. step runs on one
    // thread at a time and sees what the steps before it wrote. It must not
    // throw.
    template <class F>
    void done(int64_t b, F&& step) {
        // Sequentially consistent: a thread that fails to take the stepping
        // has marked its block before the stepping thread's last look.
        done_[b].store(1, std::memory_order_seq_cst);
        for (;;) {
            if (busy_.exchange(true, std::memory_order_seq_cst)) return;
            while (next_ < count_ && done_[next_].load(std::memory_order_seq_cst)) step(next_++);
            const int64_t next = next_;
            busy_.store(false, std::memory_order_seq_cst);
            if (next >= count_ || !done_[next].load(std::memory_order_seq_cst)) return;
        }
    }

    // Steps the blocks not yet stepped, in order, on this thread: once every
    // block is done and the team has met since.
    template <class F>
    void finish(F&& step) {
        while (next_ < count_) step(next_++);
    }

  private:
    std::unique_ptr<std::atomic<uint8_t>[]> done_;
    int64_t capacity_ = 0;
    int64_t count_ = 0;
    int64_t next_ = 0;  // the first block not stepped: changed only while stepping
    std::atomic<bool> busy_{false};
};

}  // namespace tess
