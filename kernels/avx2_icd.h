// The AVX2 twin of icdFactorPlain for the three kernels of the extensions.
// Call only when cpuHasAvx2() is true (simd_dispatch.h).
#pragma once

#include <cstdint>

#include "icd_plain.h"
#include "kernel_functions.h"

namespace tess {
namespace avx2 {

// Same arguments, results and bits as icdFactorPlain with the same kernel.
// The kernel column, the elimination and the residual update run four rows
// (points) per vector, each row keeping its own chain of operations in the
// plain order. Each point's residual is kept up to date step by step
// (residual less the square of its newest entry, moving with its row on a
// swap), which is the same sequence of subtractions as recomputing it from
// the row of G. Allocates one array of n doubles (may throw std::bad_alloc).
IcdResult icdFactor(const Chi2Kernel& kernel, const double* X, int32_t n, double tol,
                    int32_t maxrank, double* G, int32_t* order);
IcdResult icdFactor(const RbfKernel& kernel, const double* X, int32_t n, double tol,
                    int32_t maxrank, double* G, int32_t* order);
IcdResult icdFactor(const PairKernel& kernel, const double* X, int32_t n, double tol,
                    int32_t maxrank, double* G, int32_t* order);

// Steps 4 to 6 of one factorisation step k on rows [k + 1, n), exposed for
// the tests: col = G + k * n holds the kernel column; it loses
// G(j, t) * G(k, t) for t = 0 .. k-1 in that order, is divided by G(k, k),
// and residual[j] loses col[j] * col[j]. Returns the next pivot position
// (lowest with the strictly largest residual above 0.0, else k + 1) and sets
// R to the sum of the new residuals added in row order from 0.0.
int32_t eliminateStep(double* G, int32_t n, int32_t k, double* residual, double& R);

}  // namespace avx2
}  // namespace tess
