// What the pivot rules' tests share: a factorisation by the path under test
// with a rule, the data sets every rule is checked on, and the worst gap
// between G G' and the kernel on the pivot columns.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "avx2_icd.h"
#include "avx512_icd.h"
#include "icd.h"
#include "kernel_fixtures.h"

namespace tess::test {

struct RuleRun {
    std::vector<double> G;       // n x maxrank, column-major
    std::vector<int32_t> order;  // the point of each position
    tess::IcdResult result;
};

// The factor of P by kernel with the rule that pivot names: the AVX2 or
// AVX-512 twin called directly for Path::Avx2 and Path::Avx512, the
// dispatched entry point otherwise.
template <class Kernel>
RuleRun runRule(Path path, const Kernel& kernel, const Points& P, double tol, int32_t maxrank,
                const tess::PivotSettings& pivot) {
    RuleRun f;
    f.G.assign(static_cast<size_t>(P.n) * static_cast<size_t>(maxrank), 0.0);
    f.order.assign(static_cast<size_t>(P.n), -1);
    const double* X = P.data();
    if (path == Path::Avx2)
        f.result =
            tess::avx2::icdFactor(kernel, X, P.n, tol, maxrank, f.G.data(), f.order.data(), pivot);
    else if (path == Path::Avx512)
        f.result = tess::avx512::icdFactor(kernel, X, P.n, tol, maxrank, f.G.data(), f.order.data(),
                                           pivot);
    else
        f.result = tess::icdFactor(kernel, X, P.n, tol, maxrank, f.G.data(), f.order.data(), pivot);
    return f;
}

// body(P, gamma) for each data set of the rules' reference tests (SIFT-like,
// duplicates, full mantissas, NaN and infinities, a single point), made from
// dataSeed on, gamma about 1 / the mean distance.
template <class Body>
void forEachRuleCase(uint64_t dataSeed, Body&& body) {
    for (const auto& [mix, m, n] : {std::tuple{Mix::Sift, 16, 300},
                                    {Mix::Duplicates, 13, 60},
                                    {Mix::Real, 5, 41},
                                    {Mix::Special, 6, 30},
                                    {Mix::Sift, 3, 1}}) {
        SCOPED_TRACE(mixName(mix));
        const Points P = makePoints(mix, m, n, dataSeed++);
        body(P, 1.0 / meanChi2Distance(P, 50));
    }
}

// max |(G G')(i, j) - K(i, j)| over every row i and pivot column j < rank,
// K(i, i) = 1.0.
template <class Kernel>
double worstOnPivotColumns(const RuleRun& f, const Kernel& kernel, const Points& P, int32_t rank) {
    double worst = 0.0;
    for (int32_t i = 0; i < P.n; ++i)
        for (int32_t j = 0; j < rank; ++j) {
            double s = 0.0;
            for (int32_t t = 0; t < rank; ++t)
                s += f.G[static_cast<size_t>(t) * P.n + i] * f.G[static_cast<size_t>(t) * P.n + j];
            const double k = i == j ? 1.0 : kernel(P.point(f.order[i]), P.point(f.order[j]));
            worst = std::max(worst, std::abs(s - k));
        }
    return worst;
}

}  // namespace tess::test
