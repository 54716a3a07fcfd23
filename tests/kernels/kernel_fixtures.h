// Data sets and helpers shared by the kernel tests: point sets built to
// break a vectorised path, the golden cases, and the choice of path under
// test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "same_bits.h"
#include "sift_like.h"
#include "thread_scope.h"

namespace tess::test {

// Kinds of data: each aims at a different way of getting the bits wrong.
enum class Mix {
    Sift,       // siftLike's points: integers 0..255, many of them 0 (0/0 terms)
    Real,       // uniform in [-2, 3): full mantissas, so any reordered sum shows
    Signed,     // small values of both signs and both zeros: a + b == 0 often
    Special,    // Signed, plus NaN, +inf and -inf in a few points
    Tiny,       // values near 1e-160 and subnormals: tiny terms and underflow
    Duplicates  // Sift points, each present twice: ties between residuals
};
const char* mixName(Mix mix);
Points makePoints(Mix mix, int32_t m, int32_t n, uint64_t seed);

// One feature per point, point 0 at 0 and the others at values v for which
// the chi-squared distance to point 0 makes -1 * D run from -744 to -748 in
// steps of 1/64 (and through the exact edges -745, -746 and their
// neighbours), so exp is evaluated around the point where it underflows.
Points expEdgePoints();

// Mean chi-squared distance between the first points of a set (a gamma of
// about 1 / mean keeps kernel values away from underflow).
double meanChi2Distance(const Points& P, int32_t pairs);

// A pseudo-random permutation of 0 .. n-1.
std::vector<int32_t> shuffled(int32_t n, uint64_t seed);

// A golden case from tests/data/golden/inmem/NAME.txt: each key and its
// values (hexadecimal doubles, nan, integers), read exactly.
using Golden = std::map<std::string, std::vector<double>>;
Golden readGolden(const std::string& name);

// The points of a golden case: its keys M, N and X.
Points goldenPoints(Golden& golden);

// residual[j] = 1.0 less G(j, t)^2 for t = 0 .. k-1 in that order, for every
// row j of the n x (k or more) column-major G.
std::vector<double> residualsBefore(const std::vector<double>& G, int32_t n, int32_t k);

// Which implementation a test runs: the AVX2 or AVX-512 twin called
// directly, or the dispatched entry point as the extensions call it (on the
// path TESS_SIMD chooses: ctest runs the dispatched tests once per path).
enum class Path { Avx2, Avx512, Dispatched };
std::string pathName(const ::testing::TestParamInfo<Path>& info);
void PrintTo(Path path, std::ostream* out);

// A path run with a thread count: every path with each of
// threadCountsUnderTest() (thread_scope.h).
struct Run {
    Path path;
    int threads;
};
std::vector<Run> everyRun();
std::string runName(const ::testing::TestParamInfo<Run>& info);
void PrintTo(const Run& run, std::ostream* out);

// Sets the thread count (when given) for the scope's lifetime. available()
// is false for a twin the processor cannot run; the test then skips with
// missing() as its message.
class PathScope {
  public:
    explicit PathScope(Path path);
    explicit PathScope(const Run& run);
    ~PathScope();
    PathScope(const PathScope&) = delete;
    PathScope& operator=(const PathScope&) = delete;
    bool available() const { return available_; }
    std::string missing() const { return missing_; }

  private:
    bool available_;
    std::string missing_;
    ThreadScope threads_;
};

}  // namespace tess::test
