// The scratch store of the points past the cache, side by side: the
// out-of-core pipeline (factorDescriptorDir, as tessbatch runs it) on 10^6
// SIFT-like points of 128 values in 100 text files, maximum rank 50, with a
// budget that caches nothing, the text parsed every pass (--scratch none)
// and read from the store after the first pass, against a budget that
// caches every point; on one thread and on every permitted processor. The
// figure is the median seconds of an iteration after the first two (the
// first pass writes the store); the first iteration has rows of its own,
// with the store (written in it) and without. Each run must give the bits of the cached
// one (a note says so otherwise). The store goes to the system's temporary
// folder, the text to --data-dir or a temporary folder; both are in the page
// cache: the figures are the readers' work, not the disk's.
//
// Usage: bench_scratch [--runs R] [--data-dir DIR] [--quick]
//   --runs is capped at 2 (a run of the text on one thread takes about a
//   minute); --quick: 10^5 points, a smoke run without targets.
// Output: BENCH, BENCHTARGET and BENCHNOTE lines (scripts/bench_table.py).
#include <sys/sysinfo.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "bench_report.h"
#include "descriptor_pipeline.h"
#include "sample_descriptors.h"
#include "simd_dispatch.h"
#include "thread_count.h"

namespace {

// The times of the iterations as they begin.
class Timing : public tess::PipelineProgress {
  public:
    std::vector<std::chrono::steady_clock::time_point> starts;
    void iteration(int32_t, int32_t, float) override {
        starts.push_back(std::chrono::steady_clock::now());
    }
    void finished(int32_t, float) override { starts.push_back(std::chrono::steady_clock::now()); }
    void stageBegin(tess::PipelineStage, const std::string&) override {}
    void stageEnd(tess::PipelineStage) override {}
    void stageFailed(tess::PipelineStage) override {}

    // The length of the first iteration (the one that writes the store).
    double firstIteration() const {
        return starts.size() > 1 ? std::chrono::duration<double>(starts[1] - starts[0]).count()
                                 : 0.0;
    }

    // The median length of the iterations after the first two.
    double medianIteration() const {
        std::vector<double> lengths;
        for (size_t i = 3; i < starts.size(); ++i)
            lengths.push_back(std::chrono::duration<double>(starts[i] - starts[i - 1]).count());
        if (lengths.empty()) return 0.0;
        std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 2, lengths.end());
        return lengths[lengths.size() / 2];
    }
};

}  // namespace

int main(int argc, char** argv) {
    bench::Options o = bench::parseOptions(argc, argv, "bench_scratch");
    o.runs = std::min(o.runs, 2);
    const int32_t points = o.quick ? 100000 : 1000000;
    const int32_t M = 128, files = 100, rank = o.quick ? 10 : 50;
    const bench::Folder folder(o.dataDir, "tess_bench_scratch");
    const std::string dir = (folder.path / "lala").string() + "/";
    tess::writeSampleDescriptors(dir, files, points, M, 1);

    tess::PipelineSettings base;
    base.descriptorDir = dir;
    base.fileCount = files;
    base.maxRank = rank;
    base.quiet = false;
    tess::PipelineSettings text = base, stored = base, cached = base;
    text.memory = stored.memory = tess::wholeGigabytes(0);
    text.scratch.enabled = false;
    cached.memory = tess::MemoryBudget{"4", 4e9};
    struct Variant {
        const char* name;
        const tess::PipelineSettings* settings;
    };
    const Variant variants[] = {{"text, with the store", &stored},
                                {"text, no store (--scratch none)", &text},
                                {"all points cached", &cached}};
    const int all = tess::availableProcessors();
    const std::string path = tess::activeSimdPathName();
    const std::string online = std::to_string(get_nprocs()) + " processors online";
    // The stage lines go to a string, as they would go to a log file.
    std::ostringstream lines;
    std::streambuf* out = std::cout.rdbuf(lines.rdbuf());
    std::streambuf* err = std::cerr.rdbuf(lines.rdbuf());
    std::vector<std::string> notes;
    for (const int threads : {1, all}) {
        const std::string row = std::to_string(points) + " points, rank " + std::to_string(rank) +
                                ", nothing cached, " + path + ", " + std::to_string(threads) +
                                (threads == 1 ? " thread" : " threads (" + online + ")");
        std::vector<double> reference;
        for (int r = 0; r < o.runs; ++r) {
            for (const Variant& v : variants) {
                tess::setThreadCount(threads);
                Timing timing;
                const tess::DescriptorFactor f = tess::factorDescriptorDir(*v.settings, timing);
                tess::setThreadCount(0);
                lines.str("");
                bench::emit(row, v.name, "s/iteration", timing.medianIteration());
                if (v.settings != &cached)
                    bench::emit(row + ", the first iteration", v.name, "s",
                                timing.firstIteration());
                if (reference.empty()) reference = f.G;
                if (!bench::sameBits(f.G, reference))
                    notes.push_back(row + ", " + v.name + ": RESULTS DIFFER");
            }
        }
        // The store's iteration at most 1.3 x the cached one.
        bench::target(o, row, "all points cached", 1 / 1.3);
    }
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    for (const std::string& n : notes) bench::note(n);
    bench::note("scratch store: " + std::to_string(points) + " points in " + std::to_string(files) +
                " text files, the store in the system's temporary folder");
    return 0;
}
