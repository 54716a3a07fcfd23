// Float64 and float32 points run as bytes where they are all bytes
// (narrowed_input.h): the check itself on a table of values, at every
// thread count, with the failing value in the first, a middle and the last
// chunk; then every dispatched call (factorisations of the three kernels
// under each pivot rule, the Gram matrix, the cross kernel) on data that is
// all bytes and on data with one value that is not, against the plain
// float64 loop, bit for bit, on the path TESS_SIMD chooses (ctest runs the
// Dispatched tests once per path) with 1, 2, 3 and all threads. Last, the
// byte columns' shortcut for features where the pivot's value is 0, on each
// twin, for pivots with every, most and no features 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "avx2_icd.h"
#include "avx512_icd.h"
#include "gram.h"
#include "icd.h"
#include "icd_plain.h"
#include "kernel_fixtures.h"
#include "narrowed_input.h"

// Every dispatched call of the kernel tests narrows points that are bytes,
// whatever it would pay (narrowed_input.h), unless a test says otherwise.
bool narrowEverything = true;
bool tess::detail::narrowWheneverBytes() {
    return narrowEverything;
}

namespace tess::test {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Byte values: 0, 255 and everything between, as T.
template <class T>
std::vector<T> byteValues(int64_t count, uint64_t seed) {
    std::vector<T> v(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        v[static_cast<size_t>(i)] = static_cast<T>((i * 37 + static_cast<int64_t>(seed)) % 256);
    return v;
}

// Values that are not bytes.
const double kNotBytes[] = {256.0, -0.0, 0.5, kNan, 1e300, -1.0, kInf, -kInf, 254.999, 1e-300};

template <class T>
bool isByte(T v) {
    return v >= 0 && v <= 255 && v == std::floor(v) && !std::signbit(v);
}

template <class T>
void checkNarrowing() {
    const int64_t sizes[] = {1, 5, kNarrowChunk, 5 * kNarrowChunk + 3};
    for (int threads : threadCountsUnderTest()) {
        ThreadScope scope(threads);
        for (int64_t count : sizes) {
            SCOPED_TRACE(testing::Message() << "threads " << threads << " count " << count);
            std::vector<T> v = byteValues<T>(count, 3);
            const NarrowedBytes all = narrowToBytes(v.data(), count);
            ASSERT_TRUE(all);
            for (int64_t i = 0; i < count; ++i)
                ASSERT_EQ(all.data()[i], static_cast<int>(v[static_cast<size_t>(i)])) << i;
            std::vector<T> zeros(static_cast<size_t>(count), T(0));
            const NarrowedBytes none = narrowToBytes(zeros.data(), count);
            ASSERT_TRUE(none);
            for (int64_t i = 0; i < count; ++i) ASSERT_EQ(none.data()[i], 0) << i;
            // One value that is not a byte, first, in the middle, last.
            for (int64_t at : {int64_t{0}, count / 2, count - 1}) {
                for (double bad : kNotBytes) {
                    if (isByte(static_cast<T>(bad))) continue;  // 1e-300 as a float is 0
                    std::vector<T> w = v;
                    w[static_cast<size_t>(at)] = static_cast<T>(bad);
                    EXPECT_FALSE(narrowToBytes(w.data(), count)) << "value " << bad << " at " << at;
                }
            }
        }
    }
    EXPECT_FALSE(narrowToBytes(static_cast<const T*>(nullptr), 0)) << "nothing to narrow";
}

TEST(NarrowedInput, OnlyArraysOfBytesNarrow) {
    checkNarrowing<double>();
    checkNarrowing<float>();
}

TEST(NarrowedInput, PaysWhereMeasured) {
    narrowEverything = false;
    EXPECT_FALSE(narrowingPays(0, 100));
    EXPECT_FALSE(narrowingPays(1000, kLeastReads - 1));
    EXPECT_TRUE(narrowingPays(1000, kLeastReads));
    EXPECT_FALSE(tileNarrowingPays(kLeastTileValues - 1, 1000));
    EXPECT_FALSE(tileNarrowingPays(kLeastTileValues, kLeastReads - 1));
    EXPECT_TRUE(tileNarrowingPays(kLeastTileValues, kLeastReads));
    narrowEverything = true;
    EXPECT_TRUE(narrowingPays(1000, 1));
    EXPECT_TRUE(tileNarrowingPays(1, 1));
    EXPECT_FALSE(narrowingPays(0, 1));
}

// SIFT-like byte points as T, with one value of a kind changed: none
// (every value a byte, 0 and 255 among them), all zero, or a value that is
// not a byte in the last point's last feature (the end of the last chunk,
// where a check that stops early must still look).
enum class Edit { AllBytes, AllZeros, LastNotByte };

template <class T>
Points pointsWith(Edit edit, double bad, int32_t m, int32_t n, uint64_t seed) {
    Points P = makePoints(Mix::Sift, m, n, seed);
    if (!P.X.empty()) {
        P.X[0] = 255.0;
        P.X[1 % P.X.size()] = 0.0;
    }
    if (edit == Edit::AllZeros)
        for (double& v : P.X) v = 0.0;
    if (edit == Edit::LastNotByte && !P.X.empty()) P.X.back() = bad;
    for (double& v : P.X) v = static_cast<double>(static_cast<T>(v));
    return P;
}

template <class T>
std::vector<T> as(const Points& P) {
    return std::vector<T>(P.X.begin(), P.X.end());
}

class NarrowedDispatched : public ::testing::TestWithParam<int> {
  protected:
    ThreadScope threads_{GetParam()};
};

std::string threadsName(const ::testing::TestParamInfo<int>& info) {
    return std::to_string(info.param) + "threads";
}

struct DataCase {
    Edit edit;
    double bad;
    int32_t m;
    int32_t n;
};

// Enough values for several chunks of the check at M = 128.
const DataCase kDataCases[] = {
    {Edit::AllBytes, 0, 128, 600},      {Edit::AllZeros, 0, 128, 300},
    {Edit::LastNotByte, 256, 128, 600}, {Edit::LastNotByte, -0.0, 128, 600},
    {Edit::LastNotByte, 0.5, 128, 600}, {Edit::LastNotByte, kNan, 5, 77},
    {Edit::LastNotByte, 1e300, 7, 40},  {Edit::LastNotByte, -1, 129, 33},
    {Edit::AllBytes, 0, 1, 9},          {Edit::AllBytes, 0, 5, 2}};

std::string caseName(const DataCase& c) {
    const char* edits[] = {"all bytes", "all zeros", "last not a byte"};
    return std::string(edits[static_cast<int>(c.edit)]) + " (" + std::to_string(c.bad) +
           ") m=" + std::to_string(c.m) + " n=" + std::to_string(c.n);
}

template <class Kernel, class T>
void expectFactorAsPlain(const Kernel& kernel, const Points& P, const std::vector<T>& X,
                         int32_t maxrank, const PivotSettings& pivot) {
    const size_t size = static_cast<size_t>(P.n) * static_cast<size_t>(maxrank);
    std::vector<double> want(size, 0.0), got(size, 0.0);
    std::vector<int32_t> wantOrder(static_cast<size_t>(P.n)), gotOrder(wantOrder.size());
    const IcdResult w =
        icdFactorPlain(kernel, P.data(), P.n, 0.0, maxrank, want.data(), wantOrder.data(), pivot);
    const IcdResult g =
        icdFactor(kernel, X.data(), P.n, 0.0, maxrank, got.data(), gotOrder.data(), pivot);
    EXPECT_EQ(g.rank, w.rank);
    EXPECT_EQ(g.rounds, w.rounds);
    EXPECT_TRUE(sameBits(&g.ratio, &w.ratio, 1, Nans::AnyNan)) << "ratio";
    EXPECT_EQ(gotOrder, wantOrder);
    EXPECT_TRUE(sameBits(got, want, Nans::AnyNan)) << "G";
}

template <class T>
void checkCalls() {
    PivotSettings greedy, random, accelerated;
    random.kind = PivotKind::Random;
    random.seed = 5;
    accelerated.kind = PivotKind::Accelerated;
    accelerated.seed = 6;
    uint64_t seed = 70;
    for (const DataCase& c : kDataCases) {
        SCOPED_TRACE(caseName(c));
        const Points P = pointsWith<T>(c.edit, c.bad, c.m, c.n, seed++);
        const std::vector<T> X = as<T>(P);
        const double gamma = c.edit == Edit::AllZeros ? 0.5 : 1.0 / meanChi2Distance(P, 50);
        const int32_t maxrank = std::min<int32_t>(c.n, 9);
        for (const PivotSettings& pivot : {greedy, random, accelerated}) {
            SCOPED_TRACE(testing::Message() << "pivot " << static_cast<int>(pivot.kind));
            expectFactorAsPlain(Chi2Kernel{gamma, c.m}, P, X, maxrank, pivot);
            expectFactorAsPlain(RbfKernel{gamma / 300, c.m}, P, X, maxrank, pivot);
            expectFactorAsPlain(PairKernel{gamma, c.m, c.m / 3}, P, X, maxrank, pivot);
        }
        std::vector<double> want(static_cast<size_t>(c.n) * c.n, -7.0), got(want);
        gramMatrixPlain(P.data(), c.m, c.n, gamma, want.data());
        gramMatrix(X.data(), c.m, c.n, gamma, got.data());
        EXPECT_TRUE(sameBits(got, want, Nans::AnyNan)) << "Gram";
        // The cross kernel against pivots of each kind: all bytes, and with
        // a value that is not, in the points' type and as float64.
        for (Edit yEdit : {Edit::AllBytes, Edit::LastNotByte}) {
            const int32_t ny = c.n / 3 + 2;
            const Points Q = pointsWith<T>(yEdit, 0.25, c.m, ny, seed++);
            const std::vector<T> Y = as<T>(Q);
            std::vector<double> wantCross(static_cast<size_t>(c.n) * ny, -7.0), gotCross(wantCross);
            crossGramMatrixPlain(P.data(), c.n, Q.data(), ny, c.m, gamma, wantCross.data());
            crossGramMatrix(X.data(), c.n, Y.data(), ny, c.m, gamma, gotCross.data());
            EXPECT_TRUE(sameBits(gotCross, wantCross, Nans::AnyNan))
                << "cross kernel, pivots " << static_cast<int>(yEdit);
            std::fill(gotCross.begin(), gotCross.end(), -7.0);
            crossGramMatrix(X.data(), c.n, Q.data(), ny, c.m, gamma, gotCross.data());
            EXPECT_TRUE(sameBits(gotCross, wantCross, Nans::AnyNan))
                << "cross kernel, float64 pivots " << static_cast<int>(yEdit);
        }
    }
}

TEST_P(NarrowedDispatched, EveryCallGivesTheBitsOfThePlainFloat64Loop) {
    checkCalls<double>();
    checkCalls<float>();
}

INSTANTIATE_TEST_SUITE_P(, NarrowedDispatched, ::testing::ValuesIn(threadCountsUnderTest()),
                         threadsName);

// Byte points whose first three are the pivots of the shortcut's cases:
// every feature 0, all but one 0, none 0; the others SIFT-like (many 0, so
// 0/0 terms under a zero pivot).
std::vector<uint8_t> shortcutPoints(int32_t m, int32_t n, uint64_t seed) {
    const Points P = makePoints(Mix::Sift, m, n, seed);
    std::vector<uint8_t> X(P.X.begin(), P.X.end());
    for (int32_t f = 0; f < m; ++f) {
        X[static_cast<size_t>(f)] = 0;
        X[static_cast<size_t>(m + f)] = f == m / 2 ? 200 : 0;
        X[static_cast<size_t>(2 * m + f)] = static_cast<uint8_t>(1 + (f * 53) % 255);
    }
    return X;
}

class ZeroPivotShortcut : public ::testing::TestWithParam<Path> {
  protected:
    void SetUp() override {
        if (!scope_.available()) GTEST_SKIP() << scope_.missing();
    }
    PathScope scope_{GetParam()};
};

TEST_P(ZeroPivotShortcut, ByteColumnsMatchThePlainFloat64Column) {
    uint64_t seed = 21;
    // Fewer points than a batch of the byte columns (128), and several.
    const std::pair<int32_t, int32_t> sizes[] = {{1, 45}, {2, 45},   {3, 45},    {4, 45},  {5, 300},
                                                 {7, 45}, {128, 45}, {128, 300}, {131, 45}};
    for (const auto& [m, n] : sizes) {
        const std::vector<uint8_t> X = shortcutPoints(m, n, seed++);
        const std::vector<double> wide(X.begin(), X.end());
        const std::vector<int32_t> order = shuffled(n, seed);
        for (int32_t pivotPoint : {0, 1, 2, 7}) {
            SCOPED_TRACE(testing::Message() << "m=" << m << " pivot point " << pivotPoint);
            const Chi2Kernel chi2{0.01, m};
            const PairKernel pair{0.01, m, m / 2};
            for (int kernel = 0; kernel < 2; ++kernel) {
                std::vector<double> want(static_cast<size_t>(n), -1.0), got(want);
                const uint8_t* pivot = X.data() + static_cast<int64_t>(pivotPoint) * m;
                const double* widePivot = wide.data() + static_cast<int64_t>(pivotPoint) * m;
                if (kernel == 0)
                    kernelColumnPlain(chi2, wide.data(), widePivot, order.data(), 0, n,
                                      want.data());
                else
                    kernelColumnPlain(pair, wide.data(), widePivot, order.data(), 0, n,
                                      want.data());
                const bool avx2 = GetParam() == Path::Avx2;
                if (kernel == 0 && avx2)
                    avx2::IcdPath::column(chi2, X.data(), pivot, order.data(), 0, n, got.data());
                if (kernel == 0 && !avx2)
                    avx512::IcdPath::column(chi2, X.data(), pivot, order.data(), 0, n, got.data());
                if (kernel == 1 && avx2)
                    avx2::IcdPath::column(pair, X.data(), pivot, order.data(), 0, n, got.data());
                if (kernel == 1 && !avx2)
                    avx512::IcdPath::column(pair, X.data(), pivot, order.data(), 0, n, got.data());
                EXPECT_TRUE(sameBits(got, want, Nans::AnyNan)) << "kernel " << kernel;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, ZeroPivotShortcut, ::testing::Values(Path::Avx2, Path::Avx512),
                         pathName);

}  // namespace
}  // namespace tess::test
