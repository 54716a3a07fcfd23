/// @file kernel_matrix.hpp
/// Chi-squared kernel matrices in full, and the kernel's parameter chosen
/// from the data.
#pragma once

#include <cstdint>
#include <vector>

namespace tess {

/// The chi-squared Gram matrix of the n points of X (m values each,
/// point-major): n x n, entry (i, j) at i * n + j (symmetric), the diagonal
/// 1. Each pair is evaluated once. Uses the threads that TESS_THREADS
/// names. The bits equal those of the Python function tess.chi2_gram(X).
/// @throws std::invalid_argument n or m below 0, n above 2^31 - 1, X null
///   with n * m > 0, a bad TESS_THREADS.
/// @throws std::bad_alloc
std::vector<double> chi2Gram(const double* X, int64_t n, int32_t m, double gamma);

/// The chi-squared kernel of the nx points of X against the ny points of Y
/// (m values each, point-major): nx x ny, entry (i, j) = k(x_i, y_j) at
/// i * ny + j, every entry evaluated. The bits equal those of the Python
/// function tess.chi2_gram(X, Y).
/// @throws std::invalid_argument as chi2Gram, for either set.
/// @throws std::bad_alloc
std::vector<double> chi2CrossGram(const double* X, int64_t nx, int32_t m, const double* Y,
                                  int64_t ny, double gamma);

/// gamma = 1 / (mean chi-squared distance over the pairs i < j of the first
/// min(n, 1000) points of X), summed in double in pair order and rounded to
/// single precision: the rule of tessbatch --gamma auto and of the Python
/// function tess.auto_gamma. Reads X; allocates nothing.
/// @throws std::invalid_argument n below 2 or above 2^31 - 1, m below 0, X
///   null, or no positive finite mean (all sampled points equal, NaN or
///   infinite values).
float autoGamma(const double* X, int64_t n, int32_t m);

}  // namespace tess
