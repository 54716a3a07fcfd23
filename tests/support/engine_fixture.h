// Helpers for the engine tests: random descriptor data written as files, and
// one engine run over such files with a chosen number of cached points.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pivot_settings.h"
#include "store_fixture.h"

namespace tess::test {

// Points of m values spread over files with the given line counts. The values
// are written with 17 significant digits, so the files hold exactly X.
struct DataSet {
    std::vector<double> X;  // point-major, in global order
    std::vector<std::string> fileTexts;
    int32_t n = 0;
    int32_t m = 0;
};

// Values uniform in [0, 1) with about a quarter exactly 0 and feature 0
// zero in every point (a zero-sum feature), so that single- and
// double-precision rounding give different factors. The last line of the
// last non-empty file has no line end.
DataSet randomData(const std::vector<int32_t>& lineCounts, int32_t m, uint64_t seed);

// The points of siftLike (sift_like.h) spread over the files, written as
// integers one space apart.
DataSet siftLikeData(const std::vector<int32_t>& lineCounts, int32_t m, uint64_t seed);

struct EngineRun {
    std::vector<double> G;
    std::vector<int32_t> P;
    int32_t rank = 0;
    std::string progress;
};

// The files written into dir, opened and counted, and the cache of their
// first K points (store messages swallowed).
struct CachedFiles {
    OpenedFiles files;
    std::vector<double> cache;
    int32_t n = 0;
};
CachedFiles openAndCache(const TempDir& dir, const std::vector<std::string>& fileTexts, int32_t K);

// Writes the files into dir, opens and counts them, caches the first K
// points and runs tessfact_light (store messages swallowed), handing the
// cache over (so that a cache of bytes is stored as bytes).
EngineRun runEngine(const TempDir& dir, const std::vector<std::string>& fileTexts, int32_t K,
                    int32_t maxRank, float gamma, float tolerance, const PivotSettings& pivot = {});

// runEngine with the cache filled as the pipeline fills it (fillPointCache,
// bytes when they are) and handed over.
EngineRun runEngineFilled(const TempDir& dir, const std::vector<std::string>& fileTexts, int32_t K,
                          int32_t maxRank, float gamma, float tolerance,
                          const PivotSettings& pivot = {});

// tessfact_light with the iteration line of every iteration
// (writeIterationLine) written to progress; nullptr writes nothing.
std::vector<int32_t> tessfactLightLines(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                        std::vector<double>& G, int32_t n, int32_t M, float gamma,
                                        int32_t& rank, float tolerance,
                                        const std::vector<double>& cache, std::ostream* progress,
                                        const PivotSettings& pivot = {});

// The progress text of iterations 0..rank-1 with maximum rank maxRank.
std::string progressText(int32_t rank, int32_t maxRank);

}  // namespace tess::test
