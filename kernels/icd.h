// The in-memory pivoted incomplete Cholesky factorisation: the entry point
// that the extensions call. For Chi2Kernel, RbfKernel and PairKernel it
// takes the factorisation of the active path (simd_dispatch.h): the AVX-512
// or AVX2 step (avx512_icd.h, avx2_icd.h) or the plain one (icd_plain.h), both through the one loop
// (icd_loop.h) and with the same bits; any other kernel takes the plain step.
// Float64 and float32 points that are all bytes run as bytes for those three
// kernels (narrowed_input.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "avx2_icd.h"
#include "avx512_icd.h"
#include "icd_loop.h"
#include "icd_plain.h"
#include "narrowed_input.h"
#include "simd_dispatch.h"

namespace tess {
namespace detail {

// icdFactor of a vectorised kernel on the active path, on X as it is.
template <class Kernel, class T>
IcdResult icdFactorOnActivePath(const Kernel& kernel, const T* X, int32_t n, double tol,
                                int32_t maxrank, double* G, int32_t* order,
                                const PivotSettings& pivot, const IcdProgress& progress) {
    using Factor = IcdResult (*)(const Kernel&, const T*, int32_t, double, int32_t, double*,
                                 int32_t*, const PivotSettings&, const IcdProgress&);
    static constexpr Factor byPath[kSimdPathCount] = {
        &icdFactorPlain<Kernel, T>, &avx2::icdFactor<Kernel, T>, &avx512::icdFactor<Kernel, T>};
    return forActivePath(byPath)(kernel, X, n, tol, maxrank, G, order, pivot, progress);
}

}  // namespace detail

// Factors the kernel matrix of the n points of X (uint8, float or double:
// input_types.h; every type gives the bits of its float64 copy); arguments, results and
// stopping rules as icdFactorPlain (icd_plain.h), pivot rule and progress
// hook (icd_loop.h) included.
// Allocates one array of n doubles (may throw std::bad_alloc), and n * m
// bytes when the points are narrowed.
template <class Kernel, class T>
IcdResult icdFactor(const Kernel& kernel, const T* X, int32_t n, double tol, int32_t maxrank,
                    double* G, int32_t* order, const PivotSettings& pivot = {},
                    const IcdProgress& progress = {}) {
    constexpr bool vectorised = std::is_same_v<Kernel, Chi2Kernel> ||
                                std::is_same_v<Kernel, RbfKernel> ||
                                std::is_same_v<Kernel, PairKernel>;
    if constexpr (vectorised) {
        // Each column reads every point not yet a pivot: each value is read
        // about min(maxrank, n) times.
        const int64_t values = int64_t{n} * kernel.m;
        const bool pays = narrowingPays(values, std::min(maxrank, n));
        return withNarrowedInput(X, values, pays, [&](auto x) {
            return detail::icdFactorOnActivePath(kernel, x, n, tol, maxrank, G, order, pivot,
                                                 progress);
        });
    } else {
        return icdFactorPlain(kernel, X, n, tol, maxrank, G, order, pivot, progress);
    }
}

}  // namespace tess
