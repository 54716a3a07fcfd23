// Points held as uint8 or float on every path (plain, AVX2 and AVX-512
// twins, the dispatched entry on the path TESS_SIMD chooses) against the
// plain float64 loop on the same values widened, bit for bit: kernel
// columns, factorisations under each pivot rule, the Gram matrix and the
// cross kernel (against pivots of the points' type and against float64
// pivots).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "avx2_columns.h"
#include "avx2_icd.h"
#include "avx512_columns.h"
#include "avx512_icd.h"
#include "gram.h"
#include "icd.h"
#include "icd_plain.h"
#include "kernel_fixtures.h"

namespace tess::test {
namespace {

// Runs each kernel routine twice, once on narrow points through the path under test and once
// through the plain loop on the double copy, and compares the two outputs. The enum is the test
// parameter: the helpers that end in "On" and checkColumns turn it into a concrete call.
// typedPoints builds both copies so that they hold equal values, and the check functions walk the
// case list of the type, with one fixed seed sequence each. Nothing is shared between tests except
// those case lists, which are built once and then only read.
enum class Way { Plain, Avx2, Avx512, Dispatched };

// Indexes the table by the enum's value, so the strings must stay in the order of the enumerators.
// GoogleTest also uses the result as part of the test name, so each must be unique and
// alphanumeric.
std::string wayName(const ::testing::TestParamInfo<Way>& info) {
    static const char* const names[] = {"Plain", "Avx2", "Avx512", "Dispatched"};
    return names[static_cast<int>(info.param)];
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The index 0 is a
// filler, since wayName reads only the param.
void PrintTo(Way way, std::ostream* out) {
    *out << wayName(::testing::TestParamInfo<Way>(way, 0));
}

// The points of a mix in type T, and the same values as doubles.
template <class T>
struct Typed {
    std::vector<T> X;
    Points wide;
    const T* data() const { return X.data(); }
};

// Builds the double points first and narrows them to T. For uint8 the values must lie in 0 to 255,
// as an out-of-range conversion from double is undefined; a mix added to kByteCases has to respect
// that.
template <class T>
Typed<T> typedPoints(Mix mix, int32_t m, int32_t n, uint64_t seed) {
    Typed<T> t;
    t.wide = makePoints(mix, m, n, seed);
    t.X.resize(t.wide.X.size());
    for (size_t i = 0; i < t.X.size(); ++i) {
        t.X[i] = static_cast<T>(t.wide.X[i]);
        // Writes the narrowed value back, so both copies agree exactly. A double 0.1 becomes
        // 0.100000001490116 as a float, and without this line the reference would still use 0.1
        // and the bits would differ through rounding alone.
        t.wide.X[i] = t.X[i];
    }
    return t;
}

// m is the number of coordinates in a point and so the stride between points; n is the number of
// points.
struct Case {
    Mix mix;
    int32_t m;
    int32_t n;
};

// uint8 holds the SIFT-like integers; float every mix (rounded to float).
const Case kByteCases[] = {{Mix::Sift, 1, 9},    {Mix::Sift, 3, 37},        {Mix::Sift, 5, 17},
                           {Mix::Sift, 128, 67}, {Mix::Sift, 129, 33},      {Mix::Sift, 4, 1},
                           {Mix::Sift, 7, 40},   {Mix::Duplicates, 66, 24}, {Mix::Sift, 0, 5}};
// No m here is a multiple of 4, the number of doubles in an AVX2 register, so each case leaves a
// remainder after the full vectors.
const Case kFloatCases[] = {{Mix::Sift, 129, 33},     {Mix::Real, 7, 31},    {Mix::Real, 130, 19},
                            {Mix::Signed, 3, 37},     {Mix::Special, 5, 29}, {Mix::Tiny, 9, 21},
                            {Mix::Duplicates, 6, 20}, {Mix::Signed, 1, 17}};

// Builds one list per T on first use, so the returned reference stays valid. A T other than
// uint8_t gets the float cases.
template <class T>
const std::vector<Case>& casesOf() {
    static const std::vector<Case> cases =
        std::is_same_v<T, uint8_t>
            ? std::vector<Case>(std::begin(kByteCases), std::end(kByteCases))
            : std::vector<Case>(std::begin(kFloatCases), std::end(kFloatCases));
    return cases;
}

class TypedInputs : public ::testing::TestWithParam<Way> {
  protected:
    // A skip in SetUp keeps the test body from running, so no AVX instruction is reached on a
    // processor that lacks it. Plain and Dispatched are not skipped here.
    void SetUp() override {
        if (GetParam() == Way::Avx2 && !tess::cpuHasAvx2())
            GTEST_SKIP() << "processor without AVX2";
        if (GetParam() == Way::Avx512 && !tess::cpuHasAvx512())
            GTEST_SKIP() << "processor without AVX-512";
    }
    Way way = GetParam();
};

// The column of each kernel for every pivot of a shuffled order.
template <class T>
void checkColumns(Way way) {
    if (way == Way::Dispatched) return;  // no dispatched column: the factor tests cover it
    uint64_t seed = 3;
    for (const Case& c : casesOf<T>()) {
        const Typed<T> P = typedPoints<T>(c.mix, c.m, c.n, seed++);
        SCOPED_TRACE(testing::Message() << mixName(c.mix) << " m=" << c.m << " n=" << c.n);
        // The seed has already moved on: the first case draws its points from 3 and its order from
        // 4.
        const std::vector<int32_t> order = shuffled(c.n, seed);
        // Taken from the widened points, so both runs get the same gamma. Points with m = 0 have
        // no distance to average, hence the constant.
        const double gamma = c.m > 0 ? 1.0 / meanChi2Distance(P.wide, 50) : 0.5;
        // Integer division: m = 129 gives 64, and m = 1 or 0 gives 0, which also tries the pair
        // kernel with a split at zero.
        const int32_t split = c.m / 2;
        for (int32_t k = 0; k < c.n; ++k) {
            // Widened before the multiplication, so the offset is not computed in 32 bits.
            const T* pivot = P.data() + static_cast<int64_t>(order[k]) * c.m;
            const double* widePivot = P.wide.point(order[k]);
            for (int kernel = 0; kernel < 3; ++kernel) {
                // Both columns start at -1, so an entry that one path writes and the other leaves
                // alone shows up as a difference.
                std::vector<double> want(static_cast<size_t>(c.n), -1.0), got(want);
                const tess::Chi2Kernel chi2{gamma, c.m};
                const tess::RbfKernel rbf{gamma, c.m};
                const tess::PairKernel pair{gamma, c.m, split};
                // Generic because the reference passes double pointers and the path under test
                // passes T pointers. The kernels are distinct types, so each needs its own call.
                auto plainOf = [&](auto X, auto p, double* out) {
                    if (kernel == 0) tess::kernelColumnPlain(chi2, X, p, order.data(), k, c.n, out);
                    if (kernel == 1) tess::kernelColumnPlain(rbf, X, p, order.data(), k, c.n, out);
                    if (kernel == 2) tess::kernelColumnPlain(pair, X, p, order.data(), k, c.n, out);
                };
                plainOf(P.wide.data(), widePivot, want.data());
                if (way == Way::Plain) {
                    plainOf(P.data(), pivot, got.data());
                } else if (way == Way::Avx2) {
                    if (kernel == 0)
                        tess::avx2::IcdPath::column(chi2, P.data(), pivot, order.data(), k, c.n,
                                                    got.data());
                    if (kernel == 1)
                        tess::avx2::IcdPath::column(rbf, P.data(), pivot, order.data(), k, c.n,
                                                    got.data());
                    if (kernel == 2)
                        tess::avx2::IcdPath::column(pair, P.data(), pivot, order.data(), k, c.n,
                                                    got.data());
                } else {
                    if (kernel == 0)
                        tess::avx512::IcdPath::column(chi2, P.data(), pivot, order.data(), k, c.n,
                                                      got.data());
                    if (kernel == 1)
                        tess::avx512::IcdPath::column(rbf, P.data(), pivot, order.data(), k, c.n,
                                                      got.data());
                    if (kernel == 2)
                        tess::avx512::IcdPath::column(pair, P.data(), pivot, order.data(), k, c.n,
                                                      got.data());
                }
                // Stops at the first mismatch, but only leaves this function: after a uint8
                // failure the caller still goes on to float. The k reported is a position in
                // order, not a point's index.
                ASSERT_TRUE(sameBits(got, want, Nans::AnyNan))
                    << "kernel " << kernel << " pivot position " << k;
            }
        }
    }
}

TEST_P(TypedInputs, ColumnsMatchTheFloat64PlainColumn) {
    checkColumns<uint8_t>(way);
    checkColumns<float>(way);
}

// Owns the buffers one factorisation writes into, so two runs can be compared after both have
// finished.
struct Factor {
    std::vector<double> G;
    std::vector<int32_t> order;
    tess::IcdResult result;
};

template <class Kernel, class T>
Factor factorOn(Way way, const Kernel& kernel, const T* X, int32_t n, int32_t maxrank,
                const tess::PivotSettings& pivot) {
    Factor f;
    // Fixed fill values make whatever a run leaves unwritten, such as columns it did not reach,
    // compare equal between two runs that stop at the same place.
    f.G.assign(static_cast<size_t>(n) * static_cast<size_t>(maxrank), 0.0);
    f.order.assign(static_cast<size_t>(n), -1);
    // Taken after the assigns, which allocate the storage these pointers refer to.
    double* G = f.G.data();
    int32_t* o = f.order.data();
    if (way == Way::Plain)
        f.result = tess::icdFactorPlain(kernel, X, n, 0.0, maxrank, G, o, pivot);
    else if (way == Way::Avx2)
        f.result = tess::avx2::icdFactor(kernel, X, n, 0.0, maxrank, G, o, pivot);
    else if (way == Way::Avx512)
        f.result = tess::avx512::icdFactor(kernel, X, n, 0.0, maxrank, G, o, pivot);
    else
        f.result = tess::icdFactor(kernel, X, n, 0.0, maxrank, G, o, pivot);
    return f;
}

// With Way::Plain this still tests something: the plain loop on T against the plain loop on
// double. The checks don't stop at a failure, so one run shows whether rank, order and values went
// wrong together.
template <class Kernel, class T>
void expectSameFactor(Way way, const Kernel& kernel, const Typed<T>& P, int32_t maxrank,
                      const tess::PivotSettings& pivot) {
    const Factor want = factorOn(Way::Plain, kernel, P.wide.data(), P.wide.n, maxrank, pivot);
    const Factor got = factorOn(way, kernel, P.data(), P.wide.n, maxrank, pivot);
    EXPECT_EQ(got.result.rank, want.result.rank);
    EXPECT_EQ(got.result.rounds, want.result.rounds);
    // EXPECT_EQ would fail on two NaNs and would accept 0.0 for -0.0, so the ratio goes through
    // the bit comparison as an array of one.
    EXPECT_TRUE(sameBits(&got.result.ratio, &want.result.ratio, 1, Nans::AnyNan)) << "ratio";
    EXPECT_EQ(got.order, want.order);
    EXPECT_TRUE(sameBits(got.G, want.G, Nans::AnyNan)) << "G";
}

template <class T>
void checkFactors(Way way) {
    uint64_t seed = 40;
    // greedy keeps the default settings. The other two get fixed seeds, so the reference and the
    // path under test start from the same random state.
    tess::PivotSettings greedy, random, accelerated;
    random.kind = tess::PivotKind::Random;
    random.seed = 11;
    accelerated.kind = tess::PivotKind::Accelerated;
    accelerated.seed = 12;
    for (const Case& c : casesOf<T>()) {
        const Typed<T> P = typedPoints<T>(c.mix, c.m, c.n, seed++);
        const double gamma = c.m > 0 ? 1.0 / meanChi2Distance(P.wide, 50) : 0.5;
        // Caps the rank at the number of points: n = 9 gives 9, n = 67 gives 12.
        const int32_t maxrank = c.n < 12 ? c.n : 12;
        for (const tess::PivotSettings& pivot : {greedy, random, accelerated}) {
            SCOPED_TRACE(testing::Message() << mixName(c.mix) << " m=" << c.m << " n=" << c.n
                                            << " pivot " << static_cast<int>(pivot.kind));
            expectSameFactor(way, tess::Chi2Kernel{gamma, c.m}, P, maxrank, pivot);
            expectSameFactor(way, tess::RbfKernel{gamma, c.m}, P, maxrank, pivot);
            // A third rather than the half used for the columns, so the two parts are uneven: m =
            // 128 splits at 42.
            expectSameFactor(way, tess::PairKernel{gamma, c.m, c.m / 3}, P, maxrank, pivot);
        }
    }
}

TEST_P(TypedInputs, FactorsMatchTheFloat64PlainFactor) {
    checkFactors<uint8_t>(way);
    checkFactors<float>(way);
}

// The AVX twins take a range of rows, so 0 to n asks for the whole matrix. The -7 fill exposes an
// entry that one path writes and another skips.
template <class T>
std::vector<double> gramOn(Way way, const T* X, int32_t m, int32_t n, double gamma) {
    std::vector<double> K(static_cast<size_t>(n) * static_cast<size_t>(n), -7.0);
    if (way == Way::Plain)
        tess::gramMatrixPlain(X, m, n, gamma, K.data());
    else if (way == Way::Avx2)
        tess::avx2::gramRows(X, m, n, gamma, 0, n, K.data());
    else if (way == Way::Avx512)
        tess::avx512::gramRows(X, m, n, gamma, 0, n, K.data());
    else
        tess::gramMatrix(X, m, n, gamma, K.data());
    return K;
}

// Points and pivots have separate types, which lets checkGram pair narrow points with double
// pivots.
template <class TX, class TY>
std::vector<double> crossOn(Way way, const TX* X, int32_t nx, const TY* Y, int32_t ny, int32_t m,
                            double gamma) {
    std::vector<double> K(static_cast<size_t>(nx) * static_cast<size_t>(ny), -7.0);
    if (way == Way::Plain)
        tess::crossGramMatrixPlain(X, nx, Y, ny, m, gamma, K.data());
    else if (way == Way::Avx2)
        tess::avx2::crossGramMatrix(X, nx, Y, ny, m, gamma, K.data());
    else if (way == Way::Avx512)
        tess::avx512::crossGramMatrix(X, nx, Y, ny, m, gamma, K.data());
    else
        tess::crossGramMatrix(X, nx, Y, ny, m, gamma, K.data());
    return K;
}

template <class T>
void checkGram(Way way) {
    uint64_t seed = 90;
    for (const Case& c : casesOf<T>()) {
        SCOPED_TRACE(testing::Message() << mixName(c.mix) << " m=" << c.m << " n=" << c.n);
        const Typed<T> P = typedPoints<T>(c.mix, c.m, c.n, seed++);
        // Drawn from the next seed, so the pivots are not the points again. The count gives both
        // shapes: n = 67 has 38 pivots, while n = 1 has 5, more than its points.
        const Typed<T> Q = typedPoints<T>(c.mix, c.m, c.n / 2 + 5, seed++);
        // For m = 0 the second gamma is 0, which avoids a division by a mean distance that does
        // not exist.
        for (double gamma : {0.5, c.m > 0 ? 1.0 / meanChi2Distance(P.wide, 50) : 0.0}) {
            EXPECT_TRUE(sameBits(gramOn(way, P.data(), c.m, c.n, gamma),
                                 gramOn(Way::Plain, P.wide.data(), c.m, c.n, gamma), Nans::AnyNan))
                << "Gram, gamma " << gamma;
            // One reference serves both comparisons below, because Q and its widened copy hold
            // equal values.
            const std::vector<double> want =
                crossOn(Way::Plain, P.wide.data(), P.wide.n, Q.wide.data(), Q.wide.n, c.m, gamma);
            EXPECT_TRUE(sameBits(crossOn(way, P.data(), c.n, Q.data(), Q.wide.n, c.m, gamma), want,
                                 Nans::AnyNan))
                << "cross kernel, gamma " << gamma;
            EXPECT_TRUE(sameBits(crossOn(way, P.data(), c.n, Q.wide.data(), Q.wide.n, c.m, gamma),
                                 want, Nans::AnyNan))
                << "cross kernel against float64 pivots, gamma " << gamma;
        }
    }
}

TEST_P(TypedInputs, GramAndCrossKernelMatchTheFloat64Plain) {
    checkGram<uint8_t>(way);
    checkGram<float>(way);
}

// The empty prefix leaves test names that end in the path, such as /Avx2.
INSTANTIATE_TEST_SUITE_P(, TypedInputs,
                         ::testing::Values(Way::Plain, Way::Avx2, Way::Avx512, Way::Dispatched),
                         wayName);

}  // namespace
}  // namespace tess::test
