// The thread team: barriers and serial sections order every write, dynamic
// work is dealt out once per item in every call, exceptions pass to the
// caller, and teams run side by side and inside one another, with more
// threads than processors too (where a waiting thread must sleep).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "in_order_blocks.h"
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

// InOrderBlocks: the blocks of a team's loop, finished in any order on any
// thread, are stepped once each and in block order, one thread at a time,
// and each step sees what the block's thread wrote; rounds of other sizes
// reuse it.
TEST(ThreadTeam, InOrderBlocksStepEveryBlockOnceInOrder) {
    tess::InOrderBlocks order;
    for (const int threads : teamSizes()) {
        for (const int32_t rows : {0, 1, 7, 300, 20000}) {
            std::vector<int32_t> written(static_cast<size_t>(rows), -1);
            std::vector<int64_t> stepped;
            std::atomic<int> inside{0}, wrong{0};
            int64_t blocks = 0;
            const ThreadTeam::Blocks cut = ThreadTeam::blocksOf(0, rows, threads);
            order.reset(cut.count);
            auto step = [&](int64_t b) {
                if (inside.fetch_add(1) != 0) ++wrong;  // one thread at a time
                for (int64_t j = b * cut.rows; j < std::min<int64_t>(rows, (b + 1) * cut.rows); ++j)
                    if (written[static_cast<size_t>(j)] != j) ++wrong;
                stepped.push_back(b);
                inside.fetch_sub(1);
            };
            runTeam(threads, [&](const ThreadTeam& team) {
                if (team.index() == 0) blocks = team.blocks(0, rows).count;
                team.forEachBlockThenSerial(
                    0, rows,
                    [&](int64_t b, const tess::RowRange& r) {
                        // Blocks held up unevenly, so they finish out of order.
                        if (team.size() > 1 && b % 3 == 1)
                            std::this_thread::sleep_for(std::chrono::microseconds(50));
                        for (int32_t j = r.begin; j < r.end; ++j)
                            written[static_cast<size_t>(j)] = j;
                        order.done(b, step);
                    },
                    [&] { order.finish(step); });
            });
            ASSERT_EQ(static_cast<int64_t>(stepped.size()), blocks) << threads << " threads";
            for (size_t i = 0; i < stepped.size(); ++i)
                EXPECT_EQ(stepped[i], static_cast<int64_t>(i)) << threads << " threads";
            EXPECT_EQ(wrong.load(), 0) << threads << " threads, " << rows << " rows";
        }
    }
}
