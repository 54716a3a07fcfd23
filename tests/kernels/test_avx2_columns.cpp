// The AVX2 and AVX-512 kernel columns against the plain columns, bit for bit, on data
// built to break them: point and feature counts that are not multiples of
// the lane count, zero-sum feature pairs, signed zeros, NaN and infinities,
// tiny and subnormal values, and exp arguments around its underflow edge.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "avx2_columns.h"
#include "avx512_columns.h"
#include "exp_cutoff.h"
#include "kernel_fixtures.h"
#include "kernel_functions.h"
#include "simd_dispatch.h"

namespace tess::test {
namespace {

struct ColumnCase {
    Mix mix;
    int32_t m;
    int32_t n;
};

const ColumnCase kColumnCases[] = {
    {Mix::Sift, 1, 1},     {Mix::Sift, 3, 3},        {Mix::Sift, 5, 5},     {Mix::Sift, 7, 7},
    {Mix::Sift, 129, 129}, {Mix::Sift, 128, 67},     {Mix::Sift, 2, 9},     {Mix::Sift, 4, 16},
    {Mix::Sift, 0, 6},     {Mix::Signed, 1, 129},    {Mix::Signed, 3, 37},  {Mix::Signed, 7, 21},
    {Mix::Special, 5, 64}, {Mix::Special, 129, 29},  {Mix::Special, 1, 40}, {Mix::Tiny, 3, 33},
    {Mix::Tiny, 129, 13},  {Mix::Duplicates, 6, 20}, {Mix::Real, 1, 9},     {Mix::Real, 7, 31},
    {Mix::Real, 129, 70},
};

// Runs fast and plain on the same column range; the entries outside
// [begin, end) must stay as they were.
template <class Fast, class Plain>
void expectSameColumn(const Points& P, const std::vector<int32_t>& order, int32_t k, Fast fast,
                      Plain plain) {
    const double* pivot = P.data() + static_cast<size_t>(order[k]) * P.m;
    const double marker = -12345.0;
    std::vector<double> want(static_cast<size_t>(P.n) + 1, marker);
    std::vector<double> got(want);
    plain(pivot, order.data(), k + 1, P.n, want.data());
    fast(pivot, order.data(), k + 1, P.n, got.data());
    EXPECT_TRUE(sameBits(got, want, Nans::AnyNan)) << "pivot position " << k;
}

// Every pivot position of a shuffled order, and the identity order, for a
// kernel given as its plain value type and its AVX2 column.
template <class Kernel, class Fast>
void checkAllPivots(const Points& P, const Kernel& kernel, Fast fast, uint64_t seed) {
    std::vector<int32_t> identity(static_cast<size_t>(P.n));
    for (int32_t i = 0; i < P.n; ++i) identity[i] = i;
    for (const std::vector<int32_t>& order : {shuffled(P.n, seed), identity}) {
        for (int32_t k = 0; k < P.n; ++k) {
            expectSameColumn(
                P, order, k, fast,
                [&](const double* pivot, const int32_t* o, int32_t b, int32_t e, double* out) {
                    tess::kernelColumnPlain(kernel, P.data(), pivot, o, b, e, out);
                });
        }
    }
}

// The column functions of one vector path.
struct Twin {
    const char* name;
    bool (*available)();
    decltype(&tess::avx2::chi2Column<double>) chi2;
    decltype(&tess::avx2::rbfColumn<double>) rbf;
    decltype(&tess::avx2::pairColumn<double>) pair;
};

const Twin kTwins[] = {
    {"Avx2", &tess::cpuHasAvx2, &tess::avx2::chi2Column<double>, &tess::avx2::rbfColumn<double>,
     &tess::avx2::pairColumn<double>},
    {"Avx512", &tess::cpuHasAvx512, &tess::avx512::chi2Column<double>,
     &tess::avx512::rbfColumn<double>, &tess::avx512::pairColumn<double>},
};

class VectorColumns : public ::testing::TestWithParam<Twin> {
  protected:
    void SetUp() override {
        if (!GetParam().available()) GTEST_SKIP() << "processor without " << GetParam().name;
    }
    const Twin& twin = GetParam();
};

TEST_P(VectorColumns, Chi2AndRbfMatchPlain) {
    uint64_t seed = 1;
    for (const ColumnCase& c : kColumnCases) {
        SCOPED_TRACE(testing::Message() << mixName(c.mix) << " m=" << c.m << " n=" << c.n);
        const Points P = makePoints(c.mix, c.m, c.n, seed++);
        // 1 / mean distance keeps kernel values away from underflow.
        for (double gamma : {0.5, 1.0 / meanChi2Distance(P, 50), 1e-5, 0.0}) {
            SCOPED_TRACE(gamma);
            checkAllPivots(
                P, tess::Chi2Kernel{gamma, P.m},
                [&](const double* pivot, const int32_t* o, int32_t b, int32_t e, double* out) {
                    twin.chi2(P.data(), P.m, pivot, o, b, e, gamma, out);
                },
                seed);
            checkAllPivots(
                P, tess::RbfKernel{gamma, P.m},
                [&](const double* pivot, const int32_t* o, int32_t b, int32_t e, double* out) {
                    twin.rbf(P.data(), P.m, pivot, o, b, e, gamma, out);
                },
                seed);
        }
    }
}

TEST_P(VectorColumns, PairMatchesPlainForEverySplitShape) {
    uint64_t seed = 200;
    for (const ColumnCase& c : kColumnCases) {
        const Points P = makePoints(c.mix, c.m, c.n, seed++);
        for (int32_t split : {0, 1, c.m / 2, c.m - 1, c.m}) {
            if (split < 0 || split > c.m) continue;
            SCOPED_TRACE(testing::Message()
                         << mixName(c.mix) << " m=" << c.m << " n=" << c.n << " split=" << split);
            for (double gamma : {0.5, 2.0 / meanChi2Distance(P, 50)}) {
                const tess::PairKernel kernel{gamma, P.m, split};
                checkAllPivots(
                    P, kernel,
                    [&](const double* pivot, const int32_t* o, int32_t b, int32_t e, double* out) {
                        twin.pair(P.data(), P.m, split, pivot, o, b, e, gamma, out);
                    },
                    seed);
            }
        }
    }
}

// Arguments of exp from -744 to -748: the vector path's shortcut below -746
// must give what exp gives.
TEST_P(VectorColumns, ExpUnderflowEdgeMatchesPlain) {
    const Points P = expEdgePoints();
    std::vector<int32_t> order(static_cast<size_t>(P.n));
    for (int32_t i = 0; i < P.n; ++i) order[i] = i;
    for (double gamma : {1.0, 0.5, 2.0, 1.0 / 746.0}) {
        SCOPED_TRACE(gamma);
        const tess::Chi2Kernel chi2{gamma, 1};
        const tess::RbfKernel rbf{gamma / 746.0, 1};
        const tess::PairKernel pair{gamma, 1, 1};
        expectSameColumn(
            P, order, 0,
            [&](const double* p, const int32_t* o, int32_t b, int32_t e, double* out) {
                twin.chi2(P.data(), 1, p, o, b, e, gamma, out);
            },
            [&](const double* p, const int32_t* o, int32_t b, int32_t e, double* out) {
                tess::kernelColumnPlain(chi2, P.data(), p, o, b, e, out);
            });
        expectSameColumn(
            P, order, 0,
            [&](const double* p, const int32_t* o, int32_t b, int32_t e, double* out) {
                twin.rbf(P.data(), 1, p, o, b, e, rbf.gamma, out);
            },
            [&](const double* p, const int32_t* o, int32_t b, int32_t e, double* out) {
                tess::kernelColumnPlain(rbf, P.data(), p, o, b, e, out);
            });
        expectSameColumn(
            P, order, 0,
            [&](const double* p, const int32_t* o, int32_t b, int32_t e, double* out) {
                twin.pair(P.data(), 1, 1, p, o, b, e, gamma, out);
            },
            [&](const double* p, const int32_t* o, int32_t b, int32_t e, double* out) {
                tess::kernelColumnPlain(pair, P.data(), p, o, b, e, out);
            });
    }
}

INSTANTIATE_TEST_SUITE_P(, VectorColumns, ::testing::ValuesIn(kTwins),
                         [](const ::testing::TestParamInfo<Twin>& info) {
                             return info.param.name;
                         });

// The shortcut itself, over every representable neighbourhood that matters.
TEST(ExpOrZero, SameBitsAsExp) {
    std::vector<double> args;
    for (int i = 0; i <= 40 * 256; ++i) args.push_back(-760.0 + i / 256.0);
    for (double edge : {-746.0, -745.13321910194122, -745.0, -708.4}) {
        double below = edge, above = edge;
        for (int i = 0; i < 64; ++i) {
            args.push_back(below = std::nextafter(below, -1e9));
            args.push_back(above = std::nextafter(above, 1e9));
        }
    }
    args.push_back(-std::numeric_limits<double>::infinity());
    args.push_back(-std::numeric_limits<double>::max());
    args.push_back(0.0);
    args.push_back(-0.0);
    for (double a : args) {
        const double want = std::exp(a);
        const double got = tess::expOrZero(a);
        ASSERT_TRUE(sameBits(&got, &want, 1, Nans::AnyNan)) << "exp(" << a << ")";
    }
    EXPECT_TRUE(std::isnan(tess::expOrZero(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace tess::test
