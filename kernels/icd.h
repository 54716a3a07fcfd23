// The in-memory pivoted incomplete Cholesky factorisation: the entry point
// that the extensions call. It takes the AVX2 path when simdEnabled() and the
// kernel is one of Chi2Kernel, RbfKernel, PairKernel, and the plain loop
// (icd_plain.h) otherwise; both give the same bits.
#pragma once

#include <cstdint>
#include <type_traits>

#include "avx2_icd.h"
#include "icd_plain.h"
#include "simd_dispatch.h"

namespace tess {

// Factors the kernel matrix of the n points of X; arguments, results and
// stopping rules as icdFactorPlain (icd_plain.h). Allocates working arrays
// of n doubles (may throw std::bad_alloc).
template <class Kernel>
IcdResult icdFactor(const Kernel& kernel, const double* X, int32_t n, double tol, int32_t maxrank,
                    double* G, int32_t* order) {
    constexpr bool vectorised = std::is_same_v<Kernel, Chi2Kernel> ||
                                std::is_same_v<Kernel, RbfKernel> ||
                                std::is_same_v<Kernel, PairKernel>;
    if constexpr (vectorised) {
        if (simdEnabled()) return avx2::icdFactor(kernel, X, n, tol, maxrank, G, order);
    }
    return icdFactorPlain(kernel, X, n, tol, maxrank, G, order);
}

}  // namespace tess
