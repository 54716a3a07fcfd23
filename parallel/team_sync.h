// What a ThreadTeam's threads share: the barrier, the serial section's
// meeting point and the counter that deals out dynamic work, and the pool of
// threads that teams run on. A waiting thread spins only briefly (while the
// wait is likely to end soon, a sleep and a wake would cost more), then
// sleeps on a futex, so that on a machine where other programs hold the
// cores a waiting thread gives its core up instead of holding it from the
// thread that everyone waits for.
#pragma once

#include <atomic>
#include <cstdint>

namespace tess::detail {

// How long a waiting thread spins before it sleeps, in microseconds:
// TESS_SPIN_US when set (0: sleep at once), else kDefaultSpinMicroseconds.
// Read once a process. A bad value counts as the default. 200: measured
// against 20 (bench_load's three programs, quiet and with 7 of the 15
// processors busy), 0.84-0.96x the time, except tessfact with 7 busy, whose
// runs split in two groups either way (docs/performance.md).
int spinMicroseconds();
constexpr int kDefaultSpinMicroseconds = 200;

// A 32-bit word that threads wait on until it changes. The sleepers wake
// one another in a tree: a change wakes two of them, and each thread woken
// by it wakes two more, so that no one thread pays for every wake-up (in a
// virtual machine each one costs the waker several microseconds). Between
// two changes only the threads that saw the first may sleep on the word.
struct WaitWord {
    std::atomic<uint32_t> value{0};
    std::atomic<int32_t> sleepers{0};

    // Returns once value != seen (at once if it already is): spins up to
    // spinMicroseconds(), then sleeps until a wake(). Acquire ordering.
    // `spinning`, when given, counts the thread while it spins.
    void waitWhile(uint32_t seen, std::atomic<int>* spinning = nullptr);
    // Wakes the threads asleep on the word (after a change of value): two of
    // them, who pass it on.
    void wake();
    // Stores v (release) and wakes the sleepers.
    void publish(uint32_t v) {
        value.store(v, std::memory_order_seq_cst);
        wake();
    }
};

// The state that the threads of one team share.
struct TeamShared {
    explicit TeamShared(int threads) : size(threads) {}

    // Every thread of the team arrives; the last one releases them all.
    void barrier();

    // Every thread arrives; thread 0 waits for the others, runs f, then
    // releases them: one meeting, with f in the middle.
    template <class F>
    void serial(int index, F&& f) {
        const uint32_t gen = generation.load(std::memory_order_acquire);
        WaitWord& release = releaseOf(gen);
        const uint32_t seen = release.value.load(std::memory_order_acquire);
        if (index != 0) {
            if (arrived.value.fetch_add(1, std::memory_order_acq_rel) + 1 ==
                static_cast<uint32_t>(size - 1))
                arrived.wake();
            release.waitWhile(seen);
            return;
        }
        for (uint32_t seen = arrived.value.load(std::memory_order_acquire);
             seen != static_cast<uint32_t>(size - 1);
             seen = arrived.value.load(std::memory_order_acquire))
            arrived.waitWhile(seen);
        arrived.value.store(0, std::memory_order_relaxed);
        f();
        generation.store(gen + 1, std::memory_order_relaxed);
        release.publish(seen + 1);
    }

    const int size;
    alignas(64) WaitWord arrived;
    // The meetings release their threads through two words in turn, so that
    // the threads of one meeting that still wake one another (WaitWord) share
    // their word with no thread waiting for the next meeting: none of those
    // can arrive there before every thread has left this one.
    alignas(64) WaitWord releases[2];
    WaitWord& releaseOf(uint32_t gen) { return releases[gen & 1]; }
    // The meetings so far.
    alignas(64) std::atomic<uint32_t> generation{0};
    // Tickets of forEachDynamic, dealt out in order and never reset: each
    // call of count items uses count + size of them (every thread draws one
    // past the end), so every thread knows where the next call starts.
    alignas(64) std::atomic<int64_t> tickets{0};
};

// Runs call(context, i) for i in [0, threads): i = 0 on the calling thread,
// the others on pooled threads (started when the pool has too few idle),
// and returns when every call has returned. call must not throw. Allocates
// the pool's threads on first use.
void runOnPool(int threads, void (*call)(void*, int), void* context);

// The pool's idle threads that are spinning for a next job now (they look
// busy to the system but give way at once to a team of this process).
int idleSpinningThreads();

// The largest team that runTeam started on this thread since the last
// resetLargestTeam() (1 when every region ran on the calling thread).
int largestTeam();
void resetLargestTeam();
void noteTeam(int threads);

}  // namespace tess::detail
