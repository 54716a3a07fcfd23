// The fit/transform helper: the arithmetic of the Python transformer
// (python/tess/_transformer.py) in C++, step for step.
#include "tess/chi2_map.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "arguments.h"
#include "factor_rows.h"
#include "gram.h"
#include "tess/factor.hpp"
#include "tess/kernel_matrix.hpp"

namespace tess {

ChiSquaredMap::ChiSquaredMap(MapSettings settings) : settings_(std::move(settings)) {}

// Runs the whole of fitTransform and drops the returned rows; the fitted members are what stays.
ChiSquaredMap& ChiSquaredMap::fit(const double* X, int64_t n, int32_t m) {
    fitTransform(X, n, m);
    return *this;
}

std::vector<double> ChiSquaredMap::fitTransform(const double* X, int64_t n, int32_t m) {
    if (settings_.gamma && !std::isfinite(*settings_.gamma))
        throw std::invalid_argument("gamma must be finite, got " +
                                    std::to_string(*settings_.gamma));
    api::checkFactorSettings(settings_.factor);
    api::pointCount(n, "n", 1);
    api::checkPoints(X, n, m, "X");
    api::checkHistogramValues(X, n, m, "ChiSquaredMap::fit");
    // Only the automatic gamma needs a second point; with a gamma given, a single point can be
    // fitted.
    if (!settings_.gamma && n < 2)
        throw std::invalid_argument("an automatic gamma needs at least 2 points, got 1");
    // autoGamma's single-precision value, widened: the gamma the Python
    // transformer keeps.
    const double gamma = settings_.gamma ? *settings_.gamma : autoGamma(X, n, m);
    const Factorization f = chi2Factor(X, n, m, gamma, settings_.factor);

    // A throw above this line leaves the previous fit usable. From here the members change one by
    // one, so the flag stays down until all are set: if an allocation throws in between, transform
    // refuses to run on a mixture of two fits.
    fitted_ = false;
    const int32_t r = f.rank;
    // The first r entries of order are the pivots' indices in X, one for each column of G.
    pivotIndices_.assign(f.order.begin(), f.order.begin() + r);
    pivots_.resize(static_cast<size_t>(r) * static_cast<size_t>(m));
    for (int32_t k = 0; k < r; ++k)
        std::copy_n(X + pivotIndices_[k] * m, m, pivots_.begin() + static_cast<int64_t>(k) * m);
    // The pivots' rows of G, lower triangle only.
    triangle_.assign(static_cast<size_t>(r) * static_cast<size_t>(r), 0.0);
    // Both arrays are column-major, but a column has n values in G and r in triangle_. With n = 5
    // and r = 2, row 1 of column 1 moves from G[6] to triangle_[3].
    for (int64_t t = 0; t < r; ++t)
        for (int64_t j = t; j < r; ++j) triangle_[t * r + j] = f.G[t * n + j];

    std::vector<double> Z(static_cast<size_t>(n) * static_cast<size_t>(r));
    // Row j of G belongs to point order[j], so this puts the rows back in the order of X and makes
    // them contiguous: with r = 2 and order[0] = 3, row 0 of G lands in Z[6] and Z[7].
    for (int64_t t = 0; t < r; ++t)
        for (int64_t j = 0; j < n; ++j) Z[f.order[j] * r + t] = f.G[t * n + j];
    gamma_ = gamma;
    rank_ = r;
    ratio_ = f.ratio;
    m_ = m;
    fitted_ = true;
    return Z;
}

std::vector<double> ChiSquaredMap::transform(const double* X, int64_t n, int32_t m) const {
    if (!fitted_) throw std::logic_error("ChiSquaredMap::transform before fit");
    const int32_t count = api::pointCount(n, "n");
    // Tested before the values are read, since the pivots are stored with m_ values each.
    if (m != m_)
        throw std::invalid_argument("X has " + std::to_string(m) +
                                    " features, the map was fitted on " + std::to_string(m_));
    api::checkPoints(X, n, m, "X");
    api::checkHistogramValues(X, n, m, "ChiSquaredMap::transform");
    const int64_t r = rank_;
    std::vector<double> Z(static_cast<size_t>(n) * static_cast<size_t>(r));
    if (r == 0) return Z;
    // The kernel against the pivots, column k for pivot k, then the
    // elimination and scaling of the factorisation's rows.
    std::vector<double> byColumn(Z.size());
    crossGramMatrix(X, count, pivots_.data(), rank_, m, gamma_, byColumn.data());
    // Works in place: byColumn holds kernel values before the call and the factor's rows after it,
    // still column-major. The loop below transposes them: with n = 3 and r = 2, point 1 of column
    // 1 goes from byColumn[4] to Z[3].
    factorRows(triangle_.data(), r, rank_, byColumn.data(), count);
    for (int64_t k = 0; k < r; ++k)
        for (int64_t i = 0; i < n; ++i) Z[i * r + k] = byColumn[k * n + i];
    return Z;
}

}  // namespace tess
