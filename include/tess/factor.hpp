/// @file factor.hpp
/// Pivoted incomplete Cholesky factorisations of kernel matrices in memory.
///
/// Points are given point-major: point i is the m values at X + i * m.
/// Each factorisation gives G with K(order, order) ~ G G^T, where K is the
/// kernel matrix of the n points. The kernel value of a point with itself is
/// 1 by definition (never evaluated). Each function computes with the
/// threads that TESS_THREADS names (all processors when unset), with the
/// same bits for any number of them.
/// The chi-squared kernel accepts negative values (a histogram-based model
/// usually should not give any: see ChiSquaredMap, which refuses them).
#pragma once

#include <cstdint>
#include <vector>

#include "settings.hpp"

namespace tess {

/// A pivoted incomplete Cholesky factor.
struct Factorization {
    /// Points factored.
    int64_t n = 0;
    /// Columns computed.
    int32_t rank = 0;
    /// Residual trace over initial trace when the factorisation stopped.
    double ratio = 0.0;
    /// n x rank, column-major: row j, column t at t * n + j, for point
    /// order[j].
    std::vector<double> G;
    /// n entries, 0-based point indices: the first rank are the pivots in
    /// the order they were chosen.
    std::vector<int64_t> order;
};

/// Factors the chi-squared kernel exp(-gamma * sum_f (x_f - y_f)^2 / (x_f + y_f))
/// (a term with x_f + y_f = 0 has the denominator 1) of the n points of
/// X (m values each). Stops when the residual trace is not above
/// settings.tol, after settings.maxRank columns, or when every point is a
/// pivot. Reads X; allocates the result and one array of n doubles.
/// The bits equal those of the Python function tess.chi2_icd.
/// @throws std::invalid_argument n or m below 0 or n above 2^31 - 1,
///   settings.maxRank below 0, settings.tol NaN, X null with n * m > 0, a
///   bad TESS_THREADS.
/// @throws std::bad_alloc
Factorization chi2Factor(const double* X, int64_t n, int32_t m, double gamma,
                         const FactorSettings& settings = {});

/// Factors the mean of two chi-squared kernels, one over the features
/// [0, split), the other over [split, m), of the n points of X; otherwise as
/// chi2Factor.
/// @throws std::invalid_argument as chi2Factor, and split outside [0, m].
/// @throws std::bad_alloc
Factorization pairFactor(const double* X, int64_t n, int32_t m, int32_t split, double gamma,
                         const FactorSettings& settings = {});

/// Factors the Gaussian kernel exp(-gamma * sum_f (x_f - y_f)^2) of the n
/// points of X; otherwise as chi2Factor.
/// @throws std::invalid_argument as chi2Factor.
/// @throws std::bad_alloc
Factorization gaussianFactor(const double* X, int64_t n, int32_t m, double gamma,
                             const FactorSettings& settings = {});

}  // namespace tess
