// The in-memory factorisations of the public interface over icdFactor.
#include "tess/factor.hpp"

#include <algorithm>

#include "arguments.h"
#include "icd.h"
#include "kernel_functions.h"

namespace tess {
namespace {

// Factors with kernel; G is allocated for min(maxRank, n) columns (the loop
// never computes more) and cut to the columns computed.
template <class Kernel>
Factorization factorWith(const Kernel& kernel, const double* X, int64_t n, int32_t m,
                         const FactorSettings& settings) {
    // The checks come before the sizes are computed: a negative maxRank or n would become a huge
    // size_t in the allocations below.
    const int32_t count = api::pointCount(n, "n");
    api::checkPoints(X, n, m, "X");
    api::checkFactorSettings(settings);
    const int32_t columns = std::min(settings.maxRank, count);
    Factorization f;
    f.n = n;
    f.G.assign(static_cast<size_t>(n) * static_cast<size_t>(columns), 0.0);
    // Has room for all n points, not just the pivots, because the whole order is handed back to
    // the caller.
    std::vector<int32_t> order(static_cast<size_t>(n));
    const IcdResult r = icdFactor(kernel, X, count, settings.tol, columns, f.G.data(), order.data(),
                                  api::pivotSettings(settings.pivot, settings.seed));
    f.rank = r.rank;
    f.ratio = r.ratio;
    // Columns lie one after another with n values each, so cutting the tail drops whole columns:
    // with n = 5 and rank 2 of 4 allocated, the first 10 of 20 values stay.
    f.G.resize(static_cast<size_t>(n) * static_cast<size_t>(r.rank));
    f.G.shrink_to_fit();
    f.order.assign(order.begin(), order.end());
    return f;
}

}  // namespace

Factorization chi2Factor(const double* X, int64_t n, int32_t m, double gamma,
                         const FactorSettings& settings) {
    return factorWith(Chi2Kernel{gamma, m}, X, n, m, settings);
}

Factorization pairFactor(const double* X, int64_t n, int32_t m, int32_t split, double gamma,
                         const FactorSettings& settings) {
    // Both ends, 0 and m, are accepted. A negative m is refused here for every split, since no
    // split is both at least 0 and at most m; the message then names split, not the feature size.
    if (split < 0 || split > m)
        throw std::invalid_argument("split must be from 0 to m = " + std::to_string(m) + ", got " +
                                    std::to_string(split));
    return factorWith(PairKernel{gamma, m, split}, X, n, m, settings);
}

Factorization gaussianFactor(const double* X, int64_t n, int32_t m, double gamma,
                             const FactorSettings& settings) {
    return factorWith(RbfKernel{gamma, m}, X, n, m, settings);
}

}  // namespace tess
