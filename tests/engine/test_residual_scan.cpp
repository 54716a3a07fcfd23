// The round's scan done by a team as the update finishes its blocks gives
// the bits of the scan on one thread (scanResiduals) for every team size and
// every order in which the blocks finish: the first of equal largest
// residuals across blocks and on a block's seam, NaN first, inside a block
// and everywhere, -0.0 against +0.0, infinities, nothing above the start
// value, and a scan that comes in from the ranks before with its own trace
// and largest value.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "residual_scan.h"
#include "thread_team.h"

namespace tess {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

void expectSameScan(const RoundScan& got, const RoundScan& want, const std::string& what) {
    EXPECT_EQ(bitsOf(got.trace), bitsOf(want.trace))
        << what << ": trace " << got.trace << " against " << want.trace;
    EXPECT_EQ(bitsOf(got.best), bitsOf(want.best)) << what << ": best";
    EXPECT_EQ(got.pivot, want.pivot) << what << ": pivot";
}

// The scan of rows [begin, residual.size()) on a team of `threads`, row j
// at position first + j, the blocks finishing in a scrambled order (each
// waits a little, longer the lower it is). `in` is the scan as it comes in.
RoundScan teamScan(const std::vector<double>& residual, int32_t begin, int64_t first, int threads,
                   bool chained, const RoundScan& in) {
    ResidualScan scan;
    const int32_t end = static_cast<int32_t>(residual.size());
    scan.start(residual.data(), begin, end, first, threads, chained);
    RoundScan s = in;
    runTeam(threads, [&](const ThreadTeam& team) {
        const int64_t blocks = team.blocks(begin, end).count;
        team.forEachBlockThenSerial(
            begin, end,
            [&](int64_t b, const RowRange& rows) {
                if (team.size() > 1 && (b * 7) % 3 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(20 * (blocks - b)));
                scan.blockDone(b, rows);
            },
            [&] { scan.finish(s); });
    });
    return s;
}

RoundScan oneThreadScan(const std::vector<double>& residual, int32_t begin, int64_t first,
                        const RoundScan& in) {
    RoundScan s = in;
    scanResiduals(s, residual.data() + begin, static_cast<int64_t>(residual.size()) - begin,
                  first + begin);
    return s;
}

struct Case {
    std::string name;
    // n row values, the team's first block `seam` of them (at most n / 4).
    std::vector<double> (*values)(size_t seam, size_t n);
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"equal largest on both sides of the seam",
         [](size_t seam, size_t n) {
             std::vector<double> r(n, 0.25);
             r[seam - 1] = r[seam] = 0.75;
             return r;
         }},
        {"equal largest in the last block and the first",
         [](size_t, size_t n) {
             std::vector<double> r(n, 0.25);
             r[n - 1] = r[0] = 0.5;
             return r;
         }},
        {"equal largest once rounded, the later one larger in double",
         [](size_t seam, size_t n) {
             std::vector<double> r(n, 0.25);
             r[2 * seam] = 0.5;
             r[n - 2] = 0.5 + 1e-12;
             return r;
         }},
        {"NaN first",
         [](size_t, size_t n) {
             std::vector<double> r(n, 0.125);
             r[0] = kNaN;
             r[n / 2] = 0.5;
             return r;
         }},
        {"NaN first in a block, the largest after it and in a later block",
         [](size_t seam, size_t n) {
             std::vector<double> r(n, 0.125);
             r[seam] = kNaN;
             r[seam + 1] = 0.5;
             r[n - seam] = 0.5;
             return r;
         }},
        {"NaN in every block",
         [](size_t seam, size_t n) {
             std::vector<double> r(n, 0.125);
             for (size_t i = 1; i < n; i += seam) r[i] = kNaN;
             r[n / 2 + 2] = 0.25;
             return r;
         }},
        {"every residual NaN", [](size_t, size_t n) { return std::vector<double>(n, kNaN); }},
        {"-0.0 and +0.0 alike, none above the start",
         [](size_t seam, size_t n) {
             std::vector<double> r(n, -0.0);
             r[seam] = 0.0;
             r[n - 1] = -0.0;
             return r;
         }},
        {"every residual below 0.0",
         [](size_t seam, size_t n) {
             std::vector<double> r(n, -0.5);
             r[seam] = -1e-30;
             r[n - 1] = -kInf;
             return r;
         }},
        {"infinities",
         [](size_t seam, size_t n) {
             std::vector<double> r(n, 0.5);
             r[seam + 1] = kInf;
             r[n - 3] = kInf;
             r[2 * seam] = -kInf;
             return r;
         }},
        {"above the largest float: infinity once rounded",
         [](size_t seam, size_t n) {
             std::vector<double> r(n, 0.5);
             r[seam - 1] = 1e300;
             r[n / 2] = kInf;
             return r;
         }},
        {"random residuals with many equal ones",
         [](size_t seam, size_t n) {
             std::mt19937_64 random(seam);
             std::uniform_int_distribution<int> pick(0, 9);
             std::vector<double> r(n);
             for (double& v : r) {
                 const int p = pick(random);
                 v = p == 0 ? kNaN : p == 1 ? -0.0 : 0.1 * (p % 5);
             }
             return r;
         }},
    };
    return all;
}

TEST(ResidualScan, TeamGivesTheBitsOfOneThread) {
    // What comes in: rank 0's own start (the pivot k + 1, nothing above
    // 0.0), and a scan from ranks before with a trace and a largest value.
    RoundScan own;
    own.pivot = 3;
    RoundScan fromBefore;
    fromBefore.trace = 1234.5f;
    fromBefore.best = 0.5f;
    fromBefore.pivot = 2;
    constexpr size_t kRows = 491;  // 4 to 55 blocks
    for (const int threads : {1, 2, 3, 15}) {
        for (const int32_t begin : {0, 5}) {
            const int32_t end = begin + static_cast<int32_t>(kRows);
            const size_t seam = static_cast<size_t>(ThreadTeam::blocksOf(begin, end, threads).rows);
            for (const Case& c : cases()) {
                std::vector<double> residual(static_cast<size_t>(begin), 7.0);  // not scanned
                const std::vector<double> v = c.values(seam, kRows);
                residual.insert(residual.end(), v.begin(), v.end());
                const int64_t first = 1000;
                const std::string what = c.name + ", " + std::to_string(threads) +
                                         " threads, rows from " + std::to_string(begin);
                expectSameScan(teamScan(residual, begin, first, threads, true, own),
                               oneThreadScan(residual, begin, first, own), what + ", chained");
                expectSameScan(teamScan(residual, begin, first, threads, false, fromBefore),
                               oneThreadScan(residual, begin, first, fromBefore),
                               what + ", from the ranks before");
            }
        }
    }
}

// One round after another on the same scan object, their sizes going up and
// down (so that the blocks' storage is reused and grown), as the rounds of a
// factorisation use it; a round with no rows leaves the scan as it came in.
TEST(ResidualScan, RoundsOfEverySizeReuseOneScan) {
    ResidualScan scan;
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> value(-0.1, 1.0);
    for (const int threads : {1, 3, 15}) {
        for (const int32_t rows : {0, 1, 17, 5000, 40, 70000, 2}) {
            std::vector<double> residual(static_cast<size_t>(rows));
            for (double& r : residual) r = value(random);
            scan.start(residual.data(), 0, rows, 0, threads, true);
            RoundScan s;
            s.pivot = -7;
            runTeam(threads, [&](const ThreadTeam& team) {
                team.forEachBlockThenSerial(
                    0, rows, [&](int64_t b, const RowRange& r) { scan.blockDone(b, r); },
                    [&] { scan.finish(s); });
            });
            RoundScan want;
            want.pivot = -7;
            scanResiduals(want, residual.data(), rows, 0);
            expectSameScan(s, want,
                           std::to_string(rows) + " rows, " + std::to_string(threads) + " threads");
        }
    }
}

}  // namespace
}  // namespace tess
