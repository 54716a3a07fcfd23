/*
 * Builds reproducible point sets, loads stored reference cases and describes the path and thread
 * combinations that the kernel tests run over. Generated and golden data both end up as Points,
 * with the m features of one point stored next to each other, so either can feed the same kernel
 * call. The random sets depend only on their arguments and the seed, with no state kept between
 * calls. Path and Run values supply test parameters and their printed names, and a PathScope built
 * from one tells the test whether it can run and holds the thread setting meanwhile.
 */
#include "kernel_fixtures.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>

#include "distances.h"
#include "simd_dispatch.h"

namespace tess::test {

const char* mixName(Mix mix) {
    switch (mix) {
        case Mix::Sift:
            return "Sift";
        case Mix::Real:
            return "Real";
        case Mix::Signed:
            return "Signed";
        case Mix::Special:
            return "Special";
        case Mix::Tiny:
            return "Tiny";
        case Mix::Duplicates:
            return "Duplicates";
    }
    return "?";
}

namespace {

// The pool holds exact binary fractions, with opposite pairs such as 2 and -2 whose sum is exactly
// 0. The distribution includes its upper bound, hence the - 1.
double signedValue(std::mt19937_64& rng) {
    static const double pool[] = {0.0, -0.0, 1.0, -1.0, 2.0, -2.0, 0.5, -0.5, 3.0, -3.0, 0.25};
    std::uniform_int_distribution<size_t> pick(0, sizeof pool / sizeof pool[0] - 1);
    return pool[pick(rng)];
}

double tinyValue(std::mt19937_64& rng) {
    const double sub = std::numeric_limits<double>::denorm_min();
    static const double pool[] = {0.0, -0.0, 1e-160, -1e-160, 3e-161, 2e-308, -2e-308, 1e-310};
    // The bound is the pool's size, without - 1, on purpose: the pool has 8 entries, and the extra
    // index 8 selects 7 * denorm_min below.
    std::uniform_int_distribution<size_t> pick(0, sizeof pool / sizeof pool[0]);
    const size_t i = pick(rng);
    return i == sizeof pool / sizeof pool[0] ? 7 * sub : pool[i];
}

}  // namespace

// The same seed repeats the same data only with the same standard library, since the standard
// fixes the engine's output but not the distributions' algorithms.
Points makePoints(Mix mix, int32_t m, int32_t n, uint64_t seed) {
    if (mix == Mix::Sift || mix == Mix::Duplicates) {
        Points P = siftLike(m, n, seed);
        // With an odd n the last point has no partner: for n = 5, point 1 copies 0, point 3 copies
        // 2 and point 4 stays single.
        if (mix == Mix::Duplicates) {
            // Point 2i + 1 repeats point 2i.
            for (int32_t i = 1; i < n; i += 2)
                std::copy_n(P.X.begin() + static_cast<ptrdiff_t>(i - 1) * m, m,
                            P.X.begin() + static_cast<ptrdiff_t>(i) * m);
        }
        return P;
    }
    std::mt19937_64 rng(seed);
    Points P;
    P.m = m;
    P.n = n;
    P.X.resize(static_cast<size_t>(m) * static_cast<size_t>(n));
    for (double& v : P.X) {
        switch (mix) {
            // These two kinds have returned above; the labels only keep the switch complete.
            case Mix::Sift:
            case Mix::Duplicates:
                break;
            case Mix::Signed:
            case Mix::Special:
                v = signedValue(rng);
                break;
            case Mix::Tiny:
                v = tinyValue(rng);
                break;
            case Mix::Real:
                v = std::uniform_real_distribution<double>(-2.0, 3.0)(rng);
                break;
        }
    }
    // Without the m > 0 test, the distribution below would get the range 0 to -1, which is
    // undefined.
    if (mix == Mix::Special && m > 0) {
        // A few points get a NaN, an infinity of either sign, or +inf and
        // -inf in the same feature of two points (their sum is NaN).
        const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity()};
        std::uniform_int_distribution<int32_t> feature(0, m - 1);
        // Points 3, 10 and 17 get NaN, +inf and -inf, then the cycle repeats from point 24. A set
        // needs at least 4 points to hold a special value and 18 to hold all three kinds.
        for (int32_t i = 3; i < n; i += 7)
            P.X[static_cast<size_t>(i) * m + feature(rng)] = specials[(i / 7) % 3];
    }
    return P;
}

Points expEdgePoints() {
    std::vector<double> at;
    // Gives 257 values from 744 to 748; multiples of 1/64 are exact in binary, so the grid carries
    // no rounding.
    for (int i = 0; i <= 4 * 64; ++i) at.push_back(744.0 + i / 64.0);
    for (double edge : {745.0, 745.1332, 745.13321910194122, 746.0}) {
        // Adds the doubles just below and just above each edge, not the edge itself; 745 and 746
        // are already in the grid, at i = 64 and i = 128.
        at.push_back(std::nextafter(edge, 0.0));
        at.push_back(std::nextafter(edge, 1000.0));
    }
    Points P;
    P.m = 1;
    P.n = static_cast<int32_t>(at.size()) + 1;
    P.X.push_back(0.0);
    P.X.insert(P.X.end(), at.begin(), at.end());
    return P;
}

// Averages neighbouring pairs (0,1), (1,2) and so on, stopping after the given number of pairs or
// at the last point. With no pair to measure it returns 1.0, so that a caller can still divide by
// the result.
double meanChi2Distance(const Points& P, int32_t pairs) {
    double sum = 0.0;
    int32_t count = 0;
    for (int32_t i = 1; i < P.n && count < pairs; ++i, ++count)
        sum += tess::chi2Distance(P.data() + static_cast<size_t>(i - 1) * P.m,
                                  P.data() + static_cast<size_t>(i) * P.m, P.m);
    return count ? sum / count : 1.0;
}

std::vector<int32_t> shuffled(int32_t n, uint64_t seed) {
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
    return order;
}

Golden readGolden(const std::string& name) {
    const std::string path =
        std::string(TESS_SOURCE_DIR) + "/tests/data/golden/inmem/" + name + ".txt";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    Golden golden;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, word;
        words >> key;
        // Creates the key even when no values follow, and a repeated key appends to its earlier
        // values.
        std::vector<double>& values = golden[key];
        while (words >> word) {
            char* end = nullptr;
            // strtod reads hexadecimal doubles and nan, which stream extraction does not reliably
            // do.
            const double v = std::strtod(word.c_str(), &end);
            if (*end != '\0') {
                // The NaN holds the word's place, so the values after it keep their index.
                values.push_back(std::numeric_limits<double>::quiet_NaN());
                continue;  // a word such as the kernel's name
            }
            values.push_back(v);
        }
    }
    return golden;
}

// The parameter is not const because operator[] inserts a missing key. A missing M or N then makes
// at(0) throw, and a missing X fails the size check unless M x N is 0.
Points goldenPoints(Golden& golden) {
    Points P;
    P.m = static_cast<int32_t>(golden["M"].at(0));
    P.n = static_cast<int32_t>(golden["N"].at(0));
    P.X = golden["X"];
    if (P.X.size() != static_cast<size_t>(P.m) * static_cast<size_t>(P.n))
        throw std::runtime_error("golden case: X does not hold M x N values");
    return P;
}

std::vector<double> residualsBefore(const std::vector<double>& G, int32_t n, int32_t k) {
    std::vector<double> residual(static_cast<size_t>(n), 1.0);
    for (int32_t j = 0; j < n; ++j)
        for (int32_t t = 0; t < k; ++t) {
            const double v = G[static_cast<size_t>(t) * n + j];
            // Squares are subtracted one by one, since summing them first could round differently.
            // Entries 0.5 and 0.5 give 1, 0.75, 0.5.
            residual[j] = residual[j] - v * v;
        }
    return residual;
}

// GoogleTest makes these strings part of the test names, so they must be distinct and free of
// spaces and punctuation.
std::string pathName(const ::testing::TestParamInfo<Path>& info) {
    switch (info.param) {
        case Path::Avx2:
            return "Avx2";
        case Path::Dispatched:
            return "Dispatched";
        case Path::Avx512:
            return "Avx512";
    }
    return "Unknown";
}

void PrintTo(Path path, std::ostream* out) {
    *out << pathName(::testing::TestParamInfo<Path>(path, 0));
}

// runName is built from path and count alone, so the thread counts must be distinct or two tests
// would share a name.
std::vector<Run> everyRun() {
    std::vector<Run> runs;
    for (Path path : {Path::Avx2, Path::Avx512, Path::Dispatched})
        for (int threads : threadCountsUnderTest()) runs.push_back(Run{path, threads});
    return runs;
}

// The AVX2 path with 4 threads becomes Avx2_4threads.
std::string runName(const ::testing::TestParamInfo<Run>& info) {
    return pathName(::testing::TestParamInfo<Path>(info.param.path, 0)) + "_" +
           std::to_string(info.param.threads) + "threads";
}

void PrintTo(const Run& run, std::ostream* out) {
    *out << runName(::testing::TestParamInfo<Run>(run, 0));
}

// A count of 0 stands for no thread count given.
PathScope::PathScope(Path path) : PathScope(Run{path, 0}) {}

// missing_ is filled even when the path can run, so its text means something only when available()
// is false. The dispatched path always counts as available.
PathScope::PathScope(const Run& run)
    : available_(run.path == Path::Avx2     ? tess::cpuHasAvx2()
                 : run.path == Path::Avx512 ? tess::cpuHasAvx512()
                                            : true),
      missing_(run.path == Path::Avx2 ? "processor without AVX2" : "processor without AVX-512"),
      threads_(run.threads) {}

PathScope::~PathScope() = default;

}  // namespace tess::test
