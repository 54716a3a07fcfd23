// The scratch store in the pipeline: the same P, G bits and lines as the
// text read every pass, over budgets (nothing, some, all cached), thread
// counts and files of bytes, of doubles and of bytes turning into doubles;
// its file read in the later passes; nothing left in its folder after a run
// or a failed one.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "capture.h"
#include "descriptor_errors.h"
#include "descriptor_pipeline.h"
#include "memory_budget.h"
#include "same_bits.h"
#include "temp_dir.h"
#include "thread_scope.h"

namespace tess::test {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kM = 12;
constexpr int32_t kRank = 9;

// What a file's values are: integers 0..255 throughout, doubles throughout,
// or integers with one other value (at line `odd`, 1-based) among them.
struct FileKind {
    int32_t lines;
    int32_t odd;  // 0: none
    double oddValue;
    bool doubles;
};

std::string fileText(const FileKind& k, uint32_t& state) {
    std::string text;
    char value[40];
    for (int32_t l = 1; l <= k.lines; ++l) {
        for (int32_t f = 0; f < kM; ++f) {
            state = state * 1664525u + 1013904223u;
            const uint32_t r = state >> 8;
            if (l == k.odd && f == 3)
                std::snprintf(value, sizeof value, "%.17g", k.oddValue);
            else if (k.doubles)
                std::snprintf(value, sizeof value, "%.17g", (r % 100000) / 397.0);
            else
                std::snprintf(value, sizeof value, "%u", r % 7 == 0 ? 0u : r % 256);
            text += value;
            text += f + 1 < kM ? ' ' : '\n';
        }
    }
    return text;
}

// Every report as one line of text, G and the lines compared between runs.
class Recorder : public PipelineProgress {
  public:
    std::vector<std::string> lines;
    std::function<void(int32_t)> atIteration;
    void line(LineStream stream, const std::string& text) override {
        lines.push_back((stream == LineStream::Out ? "out " : "err ") + text);
    }
    void iteration(int32_t k, int32_t, float) override {
        if (atIteration) atIteration(k);
    }
    void stageBegin(PipelineStage, const std::string&) override {}
    void stageEnd(PipelineStage) override {}
    void stageFailed(PipelineStage) override {}
};

struct Files {
    TempDir dir;
    int32_t count = 0;
    explicit Files(const std::vector<FileKind>& kinds) {
        uint32_t state = 7;
        for (const FileKind& k : kinds) {
            char name[32];
            std::snprintf(name, sizeof name, "img%03d_sift_data", ++count);
            dir.write(name, fileText(k, state));
        }
    }
};

PipelineSettings settings(const Files& files, const MemoryBudget& memory, bool store,
                          const fs::path& folder) {
    PipelineSettings s;
    s.descriptorDir = files.dir.dir();
    s.fileCount = files.count;
    s.maxRank = kRank;
    s.memory = memory;
    s.scratch.enabled = store;
    s.scratch.folder = folder.string();
    return s;
}

DescriptorFactor run(const PipelineSettings& s, Recorder& r) {
    Capture out(std::cout);
    Capture err(std::cerr);
    return factorDescriptorDir(s, r);
}

// The size of the store of files past the first K points: a byte a value
// for each stored point, and 8 more for those of a file with other values.
int64_t storeSize(const std::vector<FileKind>& kinds, int32_t K) {
    int64_t size = 0, first = 0;
    for (const FileKind& k : kinds) {
        const int64_t cached = std::min<int64_t>(k.lines, std::max<int64_t>(0, K - first));
        const int64_t stored = k.lines - cached;
        const bool doubles = k.doubles || k.odd > cached;
        size += stored * kM * (stored > 0 && doubles ? 9 : 1);
        first += k.lines;
    }
    return size;
}

// The points the loop holds in memory with K cached: 8K (the byte tier)
// when the first K points are all bytes, else K.
int32_t heldPoints(const std::vector<FileKind>& kinds, int32_t K) {
    int32_t first = 0;
    for (const FileKind& k : kinds) {
        const bool oddIsByte = k.oddValue >= 0.0 && k.oddValue <= 255.0 &&
                               k.oddValue == static_cast<int32_t>(k.oddValue) &&
                               !std::signbit(k.oddValue);
        if (first < K && k.lines > 0 &&
            (k.doubles || (k.odd > 0 && k.odd <= K - first && !oddIsByte)))
            return K;
        first += k.lines;
    }
    return 8 * K;
}

// Budgets that cache nothing, the first few points, everything.
std::vector<MemoryBudget> budgets(int32_t n) {
    // G (n x kRank doubles) and about 10 points of kM doubles past a 5 %
    // reserve.
    const double some = (static_cast<double>(n) * kRank * 8 + 10 * kM * 8 + 64) / 0.95;
    return {wholeGigabytes(0), MemoryBudget{"some", some}, wholeGigabytes(2)};
}

const std::vector<std::vector<FileKind>> kSets = {
    // bytes only, over files of every size (one empty)
    {{7, 0, 0, false}, {0, 0, 0, false}, {23, 0, 0, false}, {5, 0, 0, false}, {31, 0, 0, false}},
    // doubles only
    {{9, 0, 0, false}, {17, 0, 0, true}, {26, 0, 0, true}},
    // bytes with one other value part way: -0.0, a fraction, a value past 255
    {{14, 9, -0.0, false}, {21, 15, 0.5, false}, {19, 2, 256.0, false}, {11, 0, 0, false}},
    // files the passes read in pieces (kPiecePoints), bytes and doubles,
    // among small ones
    {{2600, 0, 0, false}, {3, 0, 0, false}, {1500, 0, 0, true}, {1024, 0, 0, false}},
};

TEST(ScratchPipeline, SameBitsAndLinesAsTheTextOverBudgetsAndThreads) {
    for (size_t set = 0; set < kSets.size(); ++set) {
        Files files(kSets[set]);
        int32_t n = 0;
        for (const FileKind& k : kSets[set]) n += k.lines;
        std::vector<int32_t> cachedCounts;
        for (const MemoryBudget& memory : budgets(n)) {
            TempDir folder;
            Recorder textLines;
            const DescriptorFactor want =
                run(settings(files, memory, false, folder.path()), textLines);
            cachedCounts.push_back(want.K);
            for (const int threads : threadCountsUnderTest()) {
                SCOPED_TRACE("set " + std::to_string(set) + ", budget " + memory.gigabytes +
                             ", threads " + std::to_string(threads));
                const ThreadScope scope(threads);
                Recorder storeLines;
                size_t storesSeen = 0;
                int64_t size = 0;
                storeLines.atIteration = [&](int32_t k) {
                    if (k != 2) return;
                    const std::vector<std::string> names = folderEntries(folder.path());
                    storesSeen = names.size();
                    if (!names.empty()) size = fs::file_size(folder.path() / names[0]);
                };
                const DescriptorFactor got =
                    run(settings(files, memory, true, folder.path()), storeLines);
                EXPECT_EQ(got.P, want.P);
                EXPECT_TRUE(sameBits(got.G, want.G));
                EXPECT_EQ(storeLines.lines, textLines.lines);
                // A store while points lie past what memory holds, gone after.
                const int32_t held = heldPoints(kSets[set], want.K);
                EXPECT_EQ(storesSeen, held < n ? 1u : 0u);
                if (storesSeen > 0) EXPECT_EQ(size, storeSize(kSets[set], held));
                EXPECT_TRUE(folderEntries(folder.path()).empty());
            }
        }
        EXPECT_EQ(cachedCounts, (std::vector<int32_t>{0, 10, n}));
    }
}

// The later passes read the store, not the text: a store spoilt after the
// first pass changes the factor (and only the store is spoilt).
TEST(ScratchPipeline, LaterPassesReadTheStore) {
    for (size_t set : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(set);
        Files files(kSets[set]);
        TempDir folder;
        Recorder textLines;
        const DescriptorFactor want =
            run(settings(files, wholeGigabytes(0), false, folder.path()), textLines);
        Recorder r;
        r.atIteration = [&](int32_t k) {
            if (k != 2) return;
            const std::vector<std::string> names = folderEntries(folder.path());
            ASSERT_EQ(names.size(), 1u);
            const fs::path path = folder.path() / names[0];
            const auto size = fs::file_size(path);
            std::fstream(path, std::ios::in | std::ios::out | std::ios::binary)
                << std::string(static_cast<size_t>(size), '\x07');
        };
        // One column a pass, so that passes after the spoiling read the store.
        PipelineSettings s = settings(files, wholeGigabytes(0), true, folder.path());
        s.pivot.lookahead = 1;
        const DescriptorFactor got = run(s, r);
        EXPECT_EQ(got.P.size(), want.P.size());
        EXPECT_FALSE(sameBits(got.G, want.G));
        EXPECT_TRUE(folderEntries(folder.path()).empty());
    }
}

// Writes that fail part way (the file size limit lets the bytes' layout in
// but no region of doubles): those files are read from the text, the
// factor is the text's bit for bit, and one warning line names each file.
TEST(ScratchPipeline, AWriteThatFailsFallsBackToTheText) {
    const std::vector<FileKind>& kinds = kSets[2];
    Files files(kinds);
    TempDir folder;
    Recorder text, store;
    const DescriptorFactor want = run(settings(files, wholeGigabytes(0), false, ""), text);
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    const auto old = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = static_cast<rlim_t>(storeSize(kinds, 0) - 8 * kM * 11);  // bytes only
    ::setrlimit(RLIMIT_FSIZE, &small);
    const DescriptorFactor got =
        run(settings(files, wholeGigabytes(0), true, folder.path()), store);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old);
    EXPECT_EQ(got.P, want.P);
    EXPECT_TRUE(sameBits(got.G, want.G));
    // Files 1 to 3 meet another value: any two of their regions of doubles
    // fit under the limit, the third does not.
    ASSERT_EQ(store.lines.size(), text.lines.size() + 1);
    EXPECT_TRUE(std::equal(text.lines.begin(), text.lines.end(), store.lines.begin()));
    EXPECT_EQ(store.lines.back().rfind("err warning: the scratch store '", 0), 0u)
        << store.lines.back();
    EXPECT_NE(store.lines.back().find("' holds no points of '" + files.dir.dir() + "img00"),
              std::string::npos)
        << store.lines.back();
    EXPECT_TRUE(folderEntries(folder.path()).empty());
}

// A run that fails (a bad line past the cache, met in the first pass)
// leaves nothing in the folder.
TEST(ScratchPipeline, AFailedRunLeavesNoStore) {
    Files files({{12, 0, 0, false}, {15, 0, 0, false}});
    uint32_t state = 3;
    const std::string head = fileText({4, 0, 0, false}, state);
    files.dir.write("img002_sift_data", head + "1 2 x\n" + fileText({4, 0, 0, false}, state));
    TempDir folder;
    Recorder r;
    EXPECT_THROW(run(settings(files, wholeGigabytes(0), true, folder.path()), r),
                 DescriptorFileError);
    EXPECT_TRUE(folderEntries(folder.path()).empty());
}

// A folder given by name that cannot take the store fails the run before
// any work, naming it; the default folder (TMPDIR) falls back to the text
// with one warning.
TEST(ScratchPipeline, AnUnusableFolder) {
    Files files({{12, 0, 0, false}, {15, 0, 0, false}});
    const std::string missing = files.dir.path().string() + "/no/such/folder";
    Recorder r;
    try {
        run(settings(files, wholeGigabytes(0), true, missing), r);
        ADD_FAILURE() << "no error";
    } catch (const ScratchError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot create a scratch file in '" + missing + "': No such file or directory");
    }

    const char* before = std::getenv("TMPDIR");
    const std::string kept = before ? before : "";
    ::setenv("TMPDIR", missing.c_str(), 1);
    Recorder text, store;
    const DescriptorFactor want = run(settings(files, wholeGigabytes(0), false, ""), text);
    const DescriptorFactor got = run(settings(files, wholeGigabytes(0), true, ""), store);
    if (before)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_TRUE(sameBits(got.G, want.G));
    ASSERT_EQ(store.lines.size(), text.lines.size() + 1);
    const std::string warning = "err warning: cannot create a scratch file in '" + missing +
                                "': No such file or directory: the points past the cache are "
                                "read from the text every pass";
    EXPECT_EQ(std::count(store.lines.begin(), store.lines.end(), warning), 1);
}

}  // namespace
}  // namespace tess::test
