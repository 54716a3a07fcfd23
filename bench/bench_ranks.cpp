// The factorisation over MPI ranks on this machine: seconds per round of the
// block loop (block_factor.h) over 10^6 cached SIFT-like points (M = 128)
// with 1, 2 and 4 ranks, one thread each and then three threads each
// (TESS_THREADS, waiting threads sleeping), and the collectives of one round
// alone (the scan passed along the ranks and broadcast, the pivot's
// broadcast, one point moved between two ranks), in microseconds.
//
// Usage: bench_ranks [--runs R] [--data-dir DIR] [--quick]
//   starts itself under mpirun (TESS_MPIEXEC) for every rank count;
//   --quick: 20,000 points. The data are made in memory; DIR is not used.
//   bench_ranks --worker POINTS ROUNDS RUNS   one run under mpirun.
//
// Output: BENCH and BENCHNOTE lines (scripts/bench_table.py).
#include <mpi.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_report.h"
#include "block_factor.h"
#include "mpi_collective.h"
#include "thread_count.h"

namespace {

constexpr int32_t kM = 128;
constexpr float kGamma = 0.001f;  // near 1 / mean distance of these points

struct Silent : tess::FactorProgress {
    void iteration(int32_t, int32_t, float) override {}
};

// Point g: integers 0..255 from a hash of (g, f), about a third of them 0.
double value(int64_t g, int32_t f) {
    uint64_t x = static_cast<uint64_t>(g) * 0x9E3779B97F4A7C15ull +
                 static_cast<uint64_t>(f) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 29;
    const uint64_t v = x % 384;
    return v < 128 ? 0.0 : static_cast<double>(v - 128);
}

// The slowest rank's seconds.
double slowest(double seconds) {
    double out = 0.0;
    MPI_Reduce(&seconds, &out, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    return out;
}

int worker(int64_t n, int32_t rounds, int runs) {
    tess::MpiCollective c;
    const int32_t R = c.size();
    std::vector<int64_t> starts(static_cast<size_t>(R) + 1);
    for (int32_t r = 0; r <= R; ++r) starts[static_cast<size_t>(r)] = n * r / R;
    const int64_t lo = starts[static_cast<size_t>(c.rank())];
    const int64_t hi = starts[static_cast<size_t>(c.rank()) + 1];
    std::vector<double> cache(static_cast<size_t>((hi - lo) * kM));
    for (int64_t g = lo; g < hi; ++g)
        for (int32_t f = 0; f < kM; ++f)
            cache[static_cast<size_t>((g - lo) * kM + f)] = value(g, f);
    const tess::StreamList streams;
    const std::vector<int32_t> counts;
    tess::PointBlock block;
    block.streams = &streams;
    block.lineCounts = &counts;
    block.cache = &cache;
    block.M = kM;
    block.starts = starts;
    Silent progress;

    const std::string ranks = std::to_string(R) + (R == 1 ? " rank" : " ranks");
    const int threads = tess::threadCount();
    const std::string size =
        std::to_string(n) + " cached points, M=128, " +
        (threads == 1 ? std::string("one thread") : std::to_string(threads) + " threads") +
        " a rank";
    for (int run = 0; run < runs; ++run) {
        MPI_Barrier(MPI_COMM_WORLD);
        int32_t reached = 0;
        std::vector<double> G(
            static_cast<size_t>(tess::blockLayout(block.starts, c.rank(), rounds).values(rounds)));
        const double t = slowest(bench::seconds([&] {
            reached = tess::factorBlock(block, G, kGamma, rounds, -1.0f, c, progress).rank;
        }));
        if (c.rank() == 0) bench::emit("one round over ranks, " + size, ranks, "s", t / reached);

        // The collectives of one round, the work left out.
        std::vector<double> packet(2 + kM + 1000, 1.0);
        constexpr int kRounds = 2000;
        MPI_Barrier(MPI_COMM_WORLD);
        const double u = slowest(bench::seconds([&] {
            for (int i = 0; i < kRounds; ++i) {
                const int32_t owner = i % R;
                c.broadcast(packet.data(), 2 + kM + 500, owner);
                if (R > 1 && c.rank() == 0) c.send(packet.data(), 2 + kM + 500, R - 1);
                if (R > 1 && c.rank() == R - 1) c.receive(packet.data(), 2 + kM + 500, 0);
                tess::RoundScan s;
                c.scanIn(s);
                s.trace = s.trace + 1.0f;
                c.scanOut(s);
            }
        }));
        if (c.rank() == 0 && R > 1 && threads == 1)
            bench::emit("collectives of one round (rank 500), no work", ranks, "us",
                        u / kRounds * 1e6);
    }
    return 0;
}

int launcher(const bench::Options& o) {
    const int64_t n = o.quick ? 20000 : 1000000;
    const int32_t rounds = o.quick ? 3 : 6;
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
    for (const char* threads : {"", "TESS_THREADS=3 OMP_WAIT_POLICY=passive "})
        for (int ranks : {1, 2, 4}) {
            const std::string command = threads + std::string(TESS_MPIEXEC) +
                                        " --oversubscribe --allow-run-as-root --mca "
                                        "mpi_yield_when_idle 1 --bind-to none -np " +
                                        std::to_string(ranks) + " " + self + " --worker " +
                                        std::to_string(n) + " " + std::to_string(rounds) + " " +
                                        std::to_string(o.runs);
            std::FILE* pipe = popen(command.c_str(), "r");
            if (!pipe) return 1;
            char line[512];
            while (std::fgets(line, sizeof line, pipe)) std::fputs(line, stdout);
            if (pclose(pipe) != 0)
                bench::note("bench_ranks: mpirun -np " + std::to_string(ranks) + " failed");
            std::fflush(stdout);
        }
    bench::note(
        "bench_ranks: rounds of one rank include no collective; the scan passes ranks - 1 "
        "messages of 56 bytes, the pivot broadcast M + k + 3 doubles");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--worker") {
        tess::MpiSession session(argc, argv);
        return worker(std::atoll(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    }
    return launcher(bench::parseOptions(argc, argv, "bench_ranks"));
}
