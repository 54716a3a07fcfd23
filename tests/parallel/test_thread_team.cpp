// The thread team: barriers and serial sections order every write, dynamic
// work is dealt out once per item in every call, exceptions pass to the
// caller, and teams run side by side and inside one another, with more
// threads than processors too (where a waiting thread must sleep).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "thread_count.h"
#include "thread_team.h"

namespace {

using tess::runTeam;
using tess::ThreadTeam;

std::vector<int> teamSizes() {
    return {1, 2, 3, 7, tess::availableProcessors(), 2 * tess::availableProcessors() + 1};
}

// Each round every thread writes its slot, then after a barrier reads all
// of them; serial() sums them on thread 0 for everyone to read after it.
TEST(ThreadTeam, BarriersAndSerialSectionsOrderTheWrites) {
    for (const int threads : teamSizes()) {
        // Fewer rounds where threads outnumber the processors (each meeting
        // then waits for the scheduler).
        const int kRounds = threads > tess::availableProcessors() ? 40 : 400;
        std::vector<int64_t> slots(static_cast<size_t>(threads));
        int64_t total = 0;
        std::atomic<int> wrong{0};
        runTeam(threads, [&](const ThreadTeam& team) {
            EXPECT_EQ(team.size(), threads);
            for (int round = 0; round < kRounds; ++round) {
                slots[static_cast<size_t>(team.index())] = int64_t{round} * 1000 + team.index();
                team.barrier();
                for (int t = 0; t < threads; ++t)
                    if (slots[static_cast<size_t>(t)] != int64_t{round} * 1000 + t) ++wrong;
                team.serial([&] {
                    total = 0;
                    for (const int64_t s : slots) total += s;
                });
                const int64_t want =
                    int64_t{round} * 1000 * threads + int64_t{threads} * (threads - 1) / 2;
                if (total != want) ++wrong;
                team.barrier();  // nobody writes a slot before everyone read total
            }
        });
        EXPECT_EQ(wrong.load(), 0) << threads << " threads";
    }
}

// Calls of every size, one after another with nothing in between: each item
// is taken exactly once per call.
TEST(ThreadTeam, DynamicWorkTakesEveryItemOnce) {
    const std::vector<int64_t> counts = {0, 1, 2, 5, 17, 1000, 3, 0, 64};
    for (const int threads : teamSizes()) {
        std::vector<std::vector<std::atomic<int>>> taken;
        for (const int64_t c : counts) taken.emplace_back(static_cast<size_t>(c));
        runTeam(threads, [&](const ThreadTeam& team) {
            for (int repeat = 0; repeat < 3; ++repeat)
                for (size_t call = 0; call < counts.size(); ++call)
                    team.forEachDynamic(counts[call], [&](int64_t i) {
                        taken[call][static_cast<size_t>(i)].fetch_add(1);
                    });
        });
        for (size_t call = 0; call < counts.size(); ++call)
            for (const std::atomic<int>& t : taken[call])
                ASSERT_EQ(t.load(), 3) << threads << " threads, call " << call;

        std::vector<int> rows(1000);
        runTeam(threads, [&](const ThreadTeam& team) {
            team.forEachBlock(17, 1000, [&](const tess::RowRange& r) {
                for (int32_t i = r.begin; i < r.end; ++i) ++rows[static_cast<size_t>(i)];
            });
        });
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(rows[static_cast<size_t>(i)], i >= 17) << i;
    }
}

TEST(ThreadTeam, PassesOnTheLowestThreadsException) {
    for (const int threads : teamSizes()) {
        try {
            runTeam(threads, [&](const ThreadTeam& team) {
                team.barrier();
                if (team.index() == threads - 1 || team.index() == threads / 2)
                    throw std::runtime_error(std::to_string(team.index()));
            });
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::to_string(threads / 2));
        }
        // The pool is fine after it.
        std::atomic<int> ran{0};
        runTeam(threads, [&](const ThreadTeam&) { ++ran; });
        EXPECT_EQ(ran.load(), threads);
    }
}

// Teams started from several threads at once, and a team inside a team's
// body, each get threads of their own.
TEST(ThreadTeam, TeamsRunSideBySideAndNested) {
    std::atomic<int64_t> sum{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int repeat = 0; repeat < 50; ++repeat)
                runTeam(3, [&](const ThreadTeam& outer) {
                    outer.barrier();
                    runTeam(2, [&](const ThreadTeam& inner) {
                        inner.forEachDynamic(10, [&](int64_t i) { sum += i; });
                    });
                    outer.barrier();
                });
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(sum.load(), int64_t{4} * 50 * 3 * 45);
}

// A child forked after the pool started has none of its threads and starts
// its own.
TEST(ThreadTeam, WorksInAForkedChild) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer does not start threads after a multi-threaded fork";
#endif
#endif
    runTeam(4, [](const ThreadTeam& team) { team.barrier(); });
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<int> ran{0};
        runTeam(4, [&](const ThreadTeam& team) {
            team.barrier();
            ++ran;
        });
        _exit(ran.load() == 4 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ThreadTeam, LargestTeamIsThisThreadsOwn) {
    tess::detail::resetLargestTeam();
    runTeam(1, [](const ThreadTeam&) {});
    EXPECT_EQ(tess::detail::largestTeam(), 1);
    runTeam(3, [](const ThreadTeam&) {});
    runTeam(2, [](const ThreadTeam&) {});
    EXPECT_EQ(tess::detail::largestTeam(), 3);
    int other = 0;
    std::thread([&] { other = tess::detail::largestTeam(); }).join();
    EXPECT_EQ(other, 1);
}

}  // namespace
