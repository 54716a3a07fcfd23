/*
 * Builds descriptor points in memory together with the text files that hold them, and runs
 * tessfact_light over such files with a cache of the first K points. runEngine and runEngineFilled
 * write and open the files, fill the cache by two different calls and meet in runHandingOver,
 * which sizes G, gives the cache away and gathers the results into an EngineRun.
 * tessfactLightLines instead works on streams, G and a cache that stay the caller's. progressText
 * builds the progress text from the two ranks alone, without a run.
 */
#include "engine_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <numeric>
#include <random>
#include <sstream>

#include "point_access.h"
#include "sift_like.h"
#include "tessfact_light.h"

namespace tess::test {
namespace {

// The iteration lines on a stream, or nothing without one.
class IterationLines : public FactorProgress {
  public:
    // The stream is borrowed, so it must outlive this object.
    explicit IterationLines(std::ostream* out) : out_(out) {}
    void iteration(int32_t k, int32_t maxRank, float) override {
        if (out_) writeIterationLine(*out_, k, maxRank);
    }

  private:
    std::ostream* out_;
};

}  // namespace

DataSet randomData(const std::vector<int32_t>& lineCounts, int32_t m, uint64_t seed) {
    DataSet data;
    data.m = m;
    data.n = std::accumulate(lineCounts.begin(), lineCounts.end(), 0);
    std::mt19937_64 rng(seed);
    data.X.resize(static_cast<size_t>(data.n) * m);
    for (size_t j = 0; j < data.X.size(); ++j) {
        // The shift keeps the top 53 bits, as many as a double holds, so the product is exact and
        // at most 1 - 2^-53.
        const double u = static_cast<double>(rng() >> 11) * 0x1p-53;
        // For feature 0 the test stops before the second rng() call, so such a value uses one
        // output and the others two. Swapping the two conditions would change the data that every
        // seed gives.
        const bool zero = j % m == 0 || (rng() & 3) == 0;
        data.X[j] = zero ? 0.0 : u;
    }
    // Trailing files may be empty: with counts 2, 3, 0 the last line of all is in file 1. With no
    // lines anywhere the value stays 0 and is not used.
    size_t lastFile = 0;
    for (size_t f = 0; f < lineCounts.size(); ++f)
        if (lineCounts[f] > 0) lastFile = f;
    // Counts points across all files and is not reset per file, so it finds the row in X.
    int32_t g = 0;
    char number[32];
    for (size_t f = 0; f < lineCounts.size(); ++f) {
        std::string text;
        for (int32_t j = 0; j < lineCounts[f]; ++j, ++g) {
            for (int32_t i = 0; i < m; ++i) {
                // The longest text %.17g can give has 24 characters (sign, point, 17 digits and an
                // exponent such as e-308), which fits the buffer with its terminator.
                std::snprintf(number, sizeof number, "%.17g",
                              data.X[static_cast<size_t>(g) * m + i]);
                if (i) text += ' ';
                text += number;
            }
            if (!(f == lastFile && j + 1 == lineCounts[f])) text += '\n';
        }
        data.fileTexts.push_back(text);
    }
    return data;
}

DataSet siftLikeData(const std::vector<int32_t>& lineCounts, int32_t m, uint64_t seed) {
    DataSet data;
    data.m = m;
    data.n = std::accumulate(lineCounts.begin(), lineCounts.end(), 0);
    data.X = siftLike(m, data.n, seed).X;
    int32_t g = 0;
    for (const int32_t lines : lineCounts) {
        std::string text;
        for (int32_t j = 0; j < lines; ++j, ++g) {
            for (int32_t f = 0; f < m; ++f) {
                if (f) text += ' ';
                // The cast gives "37" where to_string of a double would give "37.000000". It drops
                // any fraction, so the text equals X only for whole values.
                text +=
                    std::to_string(static_cast<int32_t>(data.X[static_cast<size_t>(g) * m + f]));
            }
            // Unlike in randomData, the very last line gets its line end too.
            text += '\n';
        }
        data.fileTexts.push_back(text);
    }
    return data;
}

CachedFiles openAndCache(const TempDir& dir, const std::vector<std::string>& fileTexts, int32_t K) {
    CachedFiles c;
    c.files = openCounted(dir, fileTexts);
    // The number of points comes from the counts of the opened files, so callers need not pass it.
    c.n = std::accumulate(c.files.counts.begin(), c.files.counts.end(), 0);
    NoLines quiet;
    c.cache = fillCache(c.files.streams, c.files.counts, c.files.featureSize, K, quiet);
    return c;
}

namespace {

// tessfact_light over the opened files (n points), handed the cache.
template <class Cache>
EngineRun runHandingOver(OpenedFiles& files, int32_t n, Cache&& cache, int32_t maxRank, float gamma,
                         float tolerance, const PivotSettings& pivot) {
    EngineRun run;
    // Widened before multiplying, so that n * maxRank cannot overflow int32_t.
    run.G.assign(static_cast<size_t>(n) * maxRank, 0.0);
    // The rank argument goes into the call holding the maximum rank.
    run.rank = maxRank;
    std::ostringstream progress;
    IterationLines lines(&progress);
    // Both callers pass an rvalue, and std::forward keeps it one, whether the cache is a vector of
    // doubles or a PointCache. Without it the named parameter would be passed as an lvalue and not
    // handed over.
    run.P = tessfact_light(files.streams, files.counts, run.G, n, files.featureSize, gamma,
                           run.rank, tolerance, std::forward<Cache>(cache), lines, pivot);
    run.progress = progress.str();
    return run;
}

}  // namespace

EngineRun runEngine(const TempDir& dir, const std::vector<std::string>& fileTexts, int32_t K,
                    int32_t maxRank, float gamma, float tolerance, const PivotSettings& pivot) {
    CachedFiles c = openAndCache(dir, fileTexts, K);
    // Only the cache is moved out. The streams stay in c, which lives until the run has returned.
    return runHandingOver(c.files, c.n, std::move(c.cache), maxRank, gamma, tolerance, pivot);
}

EngineRun runEngineFilled(const TempDir& dir, const std::vector<std::string>& fileTexts, int32_t K,
                          int32_t maxRank, float gamma, float tolerance,
                          const PivotSettings& pivot) {
    OpenedFiles files = openCounted(dir, fileTexts);
    const int32_t n = std::accumulate(files.counts.begin(), files.counts.end(), 0);
    NoLines quiet;
    PointCache cache =
        fillPointCache(files.streams, files.counts, files.featureSize, K, quiet, true);
    return runHandingOver(files, n, std::move(cache), maxRank, gamma, tolerance, pivot);
}

std::vector<int32_t> tessfactLightLines(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                        std::vector<double>& G, int32_t n, int32_t M, float gamma,
                                        int32_t& rank, float tolerance,
                                        const std::vector<double>& cache, std::ostream* progress,
                                        const PivotSettings& pivot) {
    IterationLines lines(progress);
    // The cache is passed as a const lvalue, so the caller keeps it and can use it for another
    // run, in contrast to runHandingOver.
    return tessfact_light(streams, lineCounts, G, n, M, gamma, rank, tolerance, cache, lines,
                          pivot);
}

std::string progressText(int32_t rank, int32_t maxRank) {
    // For example, rank 2 and maxRank 5 give two lines, numbered 0 and 1, each with total = 5.
    // Rank 0 gives an empty text.
    std::string text;
    for (int32_t k = 0; k < rank; ++k)
        text += "nbre of iterations : " + std::to_string(k) +
                " | total = " + std::to_string(maxRank) + "\n";
    return text;
}

}  // namespace tess::test
