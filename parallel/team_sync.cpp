#include "team_sync.h"

#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TESS_PAUSE() _mm_pause()
#else
#define TESS_PAUSE() ((void)0)
#endif

namespace tess::detail {
namespace {

long futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex is 32 bits");
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

thread_local int largest = 1;

std::atomic<int> idleSpinning{0};

}  // namespace

int spinMicroseconds() {
    static const int spin = [] {
        const char* env = std::getenv("TESS_SPIN_US");
        if (!env || !*env) return kDefaultSpinMicroseconds;
        char* end = nullptr;
        const long value = std::strtol(env, &end, 10);
        if (*end != '\0' || value < 0 || value > 10'000'000) return kDefaultSpinMicroseconds;
        return static_cast<int>(value);
    }();
    return spin;
}

void WaitWord::waitWhile(uint32_t seen, std::atomic<int>* spinning) {
    if (value.load(std::memory_order_acquire) != seen) return;
    const int spin = spinMicroseconds();
    if (spin > 0) {
        if (spinning) spinning->fetch_add(1, std::memory_order_relaxed);
        using Clock = std::chrono::steady_clock;
        const Clock::time_point until = Clock::now() + std::chrono::microseconds(spin);
        bool changed = false;
        do {
            for (int i = 0; i < 64 && !changed; ++i) {
                TESS_PAUSE();
                changed = value.load(std::memory_order_acquire) != seen;
            }
        } while (!changed && Clock::now() < until);
        if (spinning) spinning->fetch_sub(1, std::memory_order_relaxed);
        if (changed) return;
    }
    for (;;) {
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (value.load(std::memory_order_seq_cst) == seen) futex(&value, FUTEX_WAIT_PRIVATE, seen);
        sleepers.fetch_sub(1, std::memory_order_seq_cst);
        if (value.load(std::memory_order_acquire) != seen) {
            // Woken by the change (or just past it): the next ones in the tree.
            wake();
            return;
        }
    }
}

void WaitWord::wake() {
    // Two a waker: each woken thread wakes two more, so that every sleeper
    // is woken while the futex holds any (one that comes to sleep after the
    // change finds the value changed and does not sleep).
    if (sleepers.load(std::memory_order_seq_cst) > 0) futex(&value, FUTEX_WAKE_PRIVATE, 2);
}

void TeamShared::barrier() {
    const uint32_t gen = generation.load(std::memory_order_acquire);
    WaitWord& release = releaseOf(gen);
    const uint32_t seen = release.value.load(std::memory_order_acquire);
    if (arrived.value.fetch_add(1, std::memory_order_acq_rel) + 1 == static_cast<uint32_t>(size)) {
        arrived.value.store(0, std::memory_order_relaxed);
        generation.store(gen + 1, std::memory_order_relaxed);
        release.publish(seen + 1);
    } else {
        release.waitWhile(seen);
    }
}

namespace {

// One call of a region, shared by the threads that run it.
struct Job {
    void (*call)(void*, int) = nullptr;
    void* context = nullptr;
    int workers = 0;
    WaitWord done;  // pooled threads finished
};

// A pooled thread: waits for a job, runs its part, goes back to the pool.
struct Worker {
    WaitWord jobs;  // bumped for each job given
    std::shared_ptr<Job> job;
    int index = 0;
};

class Pool {
  public:
    // Takes `count` idle workers (starting new ones when too few idle).
    std::vector<Worker*> take(int count) {
        std::vector<Worker*> taken;
        taken.reserve(static_cast<size_t>(count));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (static_cast<int>(taken.size()) < count && !idle_.empty()) {
                taken.push_back(idle_.back());
                idle_.pop_back();
            }
        }
        while (static_cast<int>(taken.size()) < count) taken.push_back(start());
        return taken;
    }

    void giveBack(Worker* w) {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(w);
    }

    static Pool& instance() {
        static const bool registered = [] {
            pthread_atfork(nullptr, nullptr, [] { pool() = new Pool; });
            keepLoaded();
            return true;
        }();
        (void)registered;
        return *pool();
    }

  private:
    // The pool's threads run this code until the process ends, so the
    // shared object that holds it (an extension that a host may unload,
    // Octave's clear mex) must stay mapped: it is marked not to be unloaded,
    // as the OpenMP runtime is.
    static void keepLoaded() {
        Dl_info self{};
        if (dladdr(reinterpret_cast<void*>(&runOnPool), &self) && self.dli_fname)
            dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }

    // The pool lives as long as the process (its threads never end; they
    // sleep when idle). A forked child has none of the parent's threads, so
    // it starts with an empty pool; the parent's is left as it was.
    static Pool*& pool() {
        static Pool* p = new Pool;
        return p;
    }

    // A new thread, signals blocked (they go to the program's own threads),
    // not joined (it waits for jobs until the process ends).
    Worker* start() {
        auto* w = new Worker;
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        std::thread([w] { loop(w); }).detach();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return w;
    }

    static void loop(Worker* w) {
        uint32_t seen = 0;
        for (;;) {
            w->jobs.waitWhile(seen, &idleSpinning);
            seen = w->jobs.value.load(std::memory_order_acquire);
            const std::shared_ptr<Job> job = std::move(w->job);
            job->call(job->context, w->index);
            // Back in the pool before the caller hears of it, so that the
            // caller's next region finds this thread idle.
            instance().giveBack(w);
            const uint32_t finished = job->done.value.fetch_add(1, std::memory_order_acq_rel) + 1;
            if (finished == static_cast<uint32_t>(job->workers)) job->done.wake();
        }
    }

    std::mutex mutex_;
    std::vector<Worker*> idle_;
};

}  // namespace

void runOnPool(int threads, void (*call)(void*, int), void* context) {
    if (threads <= 1) {
        call(context, 0);
        return;
    }
    auto job = std::make_shared<Job>();
    job->call = call;
    job->context = context;
    job->workers = threads - 1;
    const std::vector<Worker*> workers = Pool::instance().take(threads - 1);
    for (int i = 0; i < threads - 1; ++i) {
        Worker* w = workers[static_cast<size_t>(i)];
        w->job = job;
        w->index = i + 1;
        w->jobs.publish(w->jobs.value.load(std::memory_order_relaxed) + 1);
    }
    call(context, 0);
    for (uint32_t seen = job->done.value.load(std::memory_order_acquire);
         seen != static_cast<uint32_t>(threads - 1);
         seen = job->done.value.load(std::memory_order_acquire))
        job->done.waitWhile(seen);
}

int idleSpinningThreads() {
    return idleSpinning.load(std::memory_order_relaxed);
}

int largestTeam() {
    return largest;
}

void resetLargestTeam() {
    largest = 1;
}

void noteTeam(int threads) {
    largest = std::max(largest, threads);
}

}  // namespace tess::detail
