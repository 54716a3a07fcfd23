// factorDescriptorDir: what it reports to its progress sink, stage by stage
// and iteration by iteration, the factor it leaves (bit for bit the
// engine's on the same files), both budget paths, and its typed errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "descriptor_errors.h"
#include "descriptor_pipeline.h"
#include "engine_fixture.h"
#include "point_access.h"
#include "same_bits.h"
#include "thread_scope.h"

namespace tess::test {
namespace {

// Every report as one line of text, and the traces of the iterations.
class Recorder : public PipelineProgress {
  public:
    std::vector<std::string> events;
    std::vector<float> traces;

    void stageBegin(PipelineStage stage, const std::string& title) override {
        events.push_back("begin " + name(stage) + " " + title);
    }
    void stageEnd(PipelineStage stage) override { events.push_back("end " + name(stage)); }
    void stageFailed(PipelineStage stage) override { events.push_back("failed " + name(stage)); }
    void iteration(int32_t k, int32_t maxRank, float trace) override {
        events.push_back("iteration " + std::to_string(k) + " of " + std::to_string(maxRank));
        traces.push_back(trace);
    }

  private:
    static std::string name(PipelineStage stage) {
        const char* const names[] = {"list", "open", "count", "cache", "gamma", "factor"};
        return names[static_cast<int>(stage)];
    }
};

PipelineSettings settingsFor(const TempDir& dir, int32_t fileCount, int32_t maxRank,
                             MemoryBudget memory) {
    PipelineSettings s;
    s.descriptorDir = dir.dir();
    s.fileCount = fileCount;
    s.maxRank = maxRank;
    s.memory = std::move(memory);
    return s;
}

// The run with the path list and the store's lines swallowed.
DescriptorFactor run(const PipelineSettings& s, Recorder& recorder) {
    Capture out(std::cout);
    Capture err(std::cerr);
    return factorDescriptorDir(s, recorder);
}

std::vector<std::string> stageEvents(const std::string& budgetTitle) {
    return {"begin list extracting file names...",
            "end list",
            "begin open opening files...",
            "end open",
            "begin count count lines in files...",
            "end count",
            "begin cache using all available memory ( " + budgetTitle + " gB )...",
            "end cache",
            "begin factor computing ICD..."};
}

TEST(DescriptorPipeline, ReportsEveryStageAndIterationAndFactorsAsTheEngine) {
    const DataSet data = randomData({3, 0, 5, 4}, 6, 11);
    TempDir dir;
    writeDescriptorFiles(dir, data.fileTexts);
    const int32_t maxRank = 5;
    const EngineRun want = runEngine(dir, data.fileTexts, 0, maxRank, 0.5f, 0.0f);

    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "with iterations");
        PipelineSettings s = settingsFor(dir, 5, maxRank, wholeGigabytes(1));
        s.quiet = quiet;
        Recorder recorder;
        const DescriptorFactor f = run(s, recorder);

        std::vector<std::string> events = stageEvents("1");
        for (int32_t k = 0; k < maxRank && !quiet; ++k)
            events.push_back("iteration " + std::to_string(k) + " of 5");
        events.push_back("end factor");
        EXPECT_EQ(recorder.events, events);
        if (!quiet) {
            ASSERT_EQ(recorder.traces.size(), 5u);
            EXPECT_EQ(recorder.traces[0], 12.0f);  // n before the first column
            for (size_t k = 1; k < recorder.traces.size(); ++k)
                EXPECT_LT(recorder.traces[k], recorder.traces[k - 1]);
        }

        ASSERT_EQ(f.paths.size(), 5u);
        EXPECT_EQ(f.paths[0], dir.dir() + "img001_sift_data");
        EXPECT_EQ(f.paths[4], "");  // no file 5
        EXPECT_EQ(f.n, 12);
        EXPECT_EQ(f.M, 6);
        EXPECT_EQ(f.K, 12);
        EXPECT_EQ(f.rank, want.rank);
        EXPECT_EQ(f.P, want.P);
        EXPECT_TRUE(sameBits(f.G, want.G));
    }
}

// A whole number of gigabytes goes through retrieve_data, any other budget
// through cachedCount of its bytes; the factor is the same for every cache.
TEST(DescriptorPipeline, BothBudgetPathsCacheWhatTheBudgetAllows) {
    const DataSet data = randomData({4, 6}, 8, 3);
    TempDir dir;
    writeDescriptorFiles(dir, data.fileTexts);
    const EngineRun want = runEngine(dir, data.fileTexts, 0, 3, 0.5f, 0.0f);
    // 10 x 3 doubles of G and a 5 % reserve leave 400 bytes: 6 points of 64.
    const double bytes = (10 * 3 * 8 + 400) / 0.95;
    struct Case {
        MemoryBudget memory;
        int32_t K;
    };
    NoLines quiet;
    const Case cases[] = {
        {wholeGigabytes(0), 0},
        {wholeGigabytes(2), 10},
        {MemoryBudget{"0.000000715", bytes},
         static_cast<int32_t>(cachedCount(bytes, 10, 8, 3, quiet))},
    };
    EXPECT_EQ(cases[2].K, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memory.gigabytes);
        Recorder recorder;
        const DescriptorFactor f = run(settingsFor(dir, 2, 3, c.memory), recorder);
        EXPECT_EQ(f.K, c.K);
        EXPECT_EQ(recorder.events[6],
                  "begin cache using all available memory ( " + c.memory.gigabytes + " gB )...");
        EXPECT_EQ(f.P, want.P);
        EXPECT_TRUE(sameBits(f.G, want.G));
    }
}

// SIFT-like points (bytes): budgets that cache nothing, one point, K with
// points past the byte tier (n > 8K), K with every other point in the tier
// (K < n < 8K), and all, on 1, 2, 3 and all threads: the factor, the traces
// and the reports of the budget that caches nothing.
TEST(DescriptorPipeline, TheByteTierGivesTheFactorAndReportsOfNoCache) {
    const DataSet data = siftLikeData({17, 0, 23, 9, 30}, 16, 4);
    TempDir dir;
    writeDescriptorFiles(dir, data.fileTexts);
    const int32_t maxRank = 8;
    // G takes 79 x 8 doubles; each cached point 16 doubles.
    auto budgetFor = [&](int32_t K) {
        const double bytes = (data.n * maxRank * 8.0 + K * 128.0 + 64.0) / 0.95;
        return MemoryBudget{std::to_string(K) + " points", bytes};
    };
    Recorder reference;
    const DescriptorFactor want = run(settingsFor(dir, 5, maxRank, wholeGigabytes(0)), reference);
    ASSERT_EQ(want.K, 0);
    for (const int32_t K : {1, 5, 12, 79}) {
        for (const int threads : threadCountsUnderTest()) {
            SCOPED_TRACE("K = " + std::to_string(K) + ", threads " + std::to_string(threads));
            const ThreadScope scope(threads);
            Recorder recorder;
            const DescriptorFactor f = run(settingsFor(dir, 5, maxRank, budgetFor(K)), recorder);
            EXPECT_EQ(f.K, K);
            EXPECT_EQ(f.P, want.P);
            EXPECT_TRUE(sameBits(f.G, want.G));
            EXPECT_EQ(recorder.traces, reference.traces);
            ASSERT_EQ(recorder.events.size(), reference.events.size());
            for (size_t e = 0; e < recorder.events.size(); ++e)
                if (e != 6) EXPECT_EQ(recorder.events[e], reference.events[e]);  // 6: the budget
        }
    }
}

// Each failure is reported as the failure of its stage (or of none, for the
// checks between stages) and thrown with its type.
TEST(DescriptorPipeline, FailuresAreTypedAndEndTheirStage) {
    const auto expectFileError = [](const std::string& file, int64_t line) {
        return [=](const std::exception& e) {
            const auto* typed = dynamic_cast<const DescriptorFileError*>(&e);
            ASSERT_NE(typed, nullptr) << e.what();
            EXPECT_NE(typed->path().find(file), std::string::npos) << typed->path();
            EXPECT_EQ(typed->line(), line);
        };
    };
    struct Case {
        const char* what;
        std::vector<std::string> files;  // the folder's files, none: no folder at all
        int32_t budget;
        std::vector<std::string> events;  // the stage events
        std::function<void(const std::exception&)> check;
    };
    std::vector<std::string> listed = stageEvents("2");
    listed.resize(6);
    std::vector<std::string> cacheFails = stageEvents("2");
    cacheFails.resize(7);
    cacheFails.push_back("failed cache");
    std::vector<std::string> factorFails = stageEvents("0");
    factorFails.push_back("iteration 0 of 2");
    factorFails.push_back("failed factor");
    const Case cases[] = {
        {"no folder",
         {},
         2,
         {"begin list extracting file names...", "failed list"},
         [](const std::exception& e) {
             ASSERT_NE(dynamic_cast<const DirectoryListError*>(&e), nullptr) << e.what();
         }},
        {"no points",
         {"", ""},
         2,
         listed,
         [](const std::exception& e) {
             const auto* typed = dynamic_cast<const NoPointsError*>(&e);
             ASSERT_NE(typed, nullptr) << e.what();
             EXPECT_EQ(typed->fileCount(), 2);
             EXPECT_EQ(std::string(e.what()).rfind("no points in the descriptor files of '", 0),
                       0u);
         }},
        {"malformed line, cached",
         {"1 2\n", "3 4\n5 x\n"},
         2,
         cacheFails,
         expectFileError("img002_sift_data", 2)},
        {"malformed line, read by the factorisation",
         {"1 2\n", "3 4\n5 x\n"},
         0,
         factorFails,
         expectFileError("img002_sift_data", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeDescriptorFiles(dir, c.files);
        PipelineSettings s = settingsFor(dir, 2, 2, wholeGigabytes(c.budget));
        if (c.files.empty()) s.descriptorDir += "missing/";
        Recorder recorder;
        try {
            run(s, recorder);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            c.check(e);
        }
        EXPECT_EQ(recorder.events, c.events);
    }
}

// 1 / the mean chi-squared distance over the pairs i < j of the first
// min(n, 1000) points of X, written out here: distances summed in pair
// order, the quotient rounded to single precision once.
float definedGamma(const DataSet& data) {
    const int32_t s = std::min(data.n, 1000);
    double sum = 0.0;
    for (int32_t i = 0; i < s; ++i)
        for (int32_t j = i + 1; j < s; ++j) {
            double d = 0.0;
            for (int32_t f = 0; f < data.m; ++f) {
                const double a = data.X[static_cast<size_t>(i) * data.m + f];
                const double b = data.X[static_cast<size_t>(j) * data.m + f];
                d = d + (a - b) * (a - b) / (a + b == 0.0 ? 1.0 : a + b);
            }
            sum = sum + d;
        }
    return static_cast<float>(1.0 / (sum / (s * (s - 1.0) / 2.0)));
}

// The chosen gamma depends on the first 1000 points only, not on how many
// of them the cache holds; the factor is the engine's with that gamma, and
// the trace left is below the one before the last column.
TEST(DescriptorPipeline, AutoGammaFromTheFirstThousandPointsWhateverTheCache) {
    const DataSet data = siftLikeData({400, 0, 700, 300}, 16, 5);
    TempDir dir;
    writeDescriptorFiles(dir, data.fileTexts);
    const float gamma = definedGamma(data);
    const int32_t maxRank = 6;
    const EngineRun want = runEngine(dir, data.fileTexts, 0, maxRank, gamma, 0.0f);
    const double someBytes = (1400.0 * maxRank * 8 + 500.0 * 16 * 8) / 0.95;
    for (const MemoryBudget& memory :
         {wholeGigabytes(0), wholeGigabytes(1), MemoryBudget{"0.0001", someBytes}}) {
        SCOPED_TRACE(memory.gigabytes);
        PipelineSettings s = settingsFor(dir, 4, maxRank, memory);
        s.autoGamma = true;
        s.gamma = 123.0f;  // not used
        Recorder recorder;
        const DescriptorFactor f = run(s, recorder);
        EXPECT_EQ(f.gamma, gamma);
        if (memory.bytes == someBytes) {  // the sample lies partly in the cache
            EXPECT_GT(f.K, 0);
            EXPECT_LT(f.K, 1000);
        }
        EXPECT_EQ(
            std::vector<std::string>(recorder.events.begin() + 8, recorder.events.begin() + 11),
            (std::vector<std::string>{"begin gamma choosing gamma...", "end gamma",
                                      "begin factor computing ICD..."}));
        EXPECT_EQ(f.P, want.P);
        EXPECT_TRUE(sameBits(f.G, want.G));
        ASSERT_EQ(recorder.traces.size(), static_cast<size_t>(maxRank));
        EXPECT_LT(f.trace, recorder.traces.back());
        EXPECT_GT(f.trace, 0.0f);
    }
    // Without auto, the gamma given is the one used.
    Recorder recorder;
    EXPECT_EQ(run(settingsFor(dir, 4, 1, wholeGigabytes(1)), recorder).gamma, 0.5f);
}

TEST(DescriptorPipeline, AutoGammaNeedsTwoDistinctPoints) {
    for (const std::vector<std::string>& files :
         {std::vector<std::string>{"1 2\n"}, std::vector<std::string>{"1 2\n1 2\n", "1 2\n"}}) {
        TempDir dir;
        writeDescriptorFiles(dir, files);
        PipelineSettings s = settingsFor(dir, 2, 2, wholeGigabytes(1));
        s.autoGamma = true;
        Recorder recorder;
        try {
            run(s, recorder);
            ADD_FAILURE() << "no exception";
        } catch (const AutoGammaError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(
                          "cannot choose gamma from the points of '" + dir.dir() + "': ", 0),
                      0u)
                << e.what();
        }
        EXPECT_EQ(recorder.events.back(), "failed gamma");
    }
}

// what() is tessbatch's wording, which its error line repeats.
TEST(PipelineErrors, MessagesInTessbatchWording) {
    const std::pair<std::string, std::string> cases[] = {
        {NoPointsError("lala/", 20).what(),
         "no points in the descriptor files of 'lala/' (no descriptor file found, or all are "
         "empty)"},
        {TooManyPointsError("lala/", 2147483648).what(), "too many points in 'lala/': 2147483648"},
        {OutOfMemoryError(1000, 2147483647, false).what(),
         "not enough memory for the factor G (2147483647000 doubles)"},
        {OutOfMemoryError(1000, 2147483647, true).what(),
         "the factor G (2147483647000 doubles) is too large"},
        {OutOfMemoryError(PipelineAllocation::PointCache).what(),
         "not enough memory for the point cache"},
        {OutOfMemoryError(PipelineAllocation::StreamList).what(), "out of memory"},
        {OutOfMemoryError(PipelineAllocation::WorkingArrays).what(), "out of memory"},
    };
    for (const auto& [message, want] : cases) EXPECT_EQ(message, want);
}

}  // namespace
}  // namespace tess::test
