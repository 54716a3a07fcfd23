// The AVX-512 step of the in-memory factorisation for the three kernels of
// the extensions, and the factorisation it gives with the one loop
// (icd_loop.h): the twin of avx2_icd.h, eight rows a vector. Call only when
// cpuHasAvx512() is true (simd_dispatch.h).
#pragma once

#include <cstdint>

#include "accelerated_rule.h"
#include "avx512_columns.h"
#include "icd_loop.h"
#include "kernel_functions.h"

namespace tess {
namespace avx512 {

// As avx2::eliminateRows (avx2_icd.h), same bits. Allocates nothing.
void eliminateRows(double* G, int32_t n, int32_t k, int32_t begin, int32_t end, double* residual);

// The AVX-512 path of a step; same bits as PlainIcdPath (icd_plain.h).
struct IcdPath {
    template <class T>
    static void column(const Chi2Kernel& kernel, const T* X, const T* pivot, const int32_t* order,
                       int32_t begin, int32_t end, double* out) {
        chi2Column(X, kernel.m, pivot, order, begin, end, kernel.gamma, out);
    }
    template <class T>
    static void column(const RbfKernel& kernel, const T* X, const T* pivot, const int32_t* order,
                       int32_t begin, int32_t end, double* out) {
        rbfColumn(X, kernel.m, pivot, order, begin, end, kernel.gamma, out);
    }
    template <class T>
    static void column(const PairKernel& kernel, const T* X, const T* pivot, const int32_t* order,
                       int32_t begin, int32_t end, double* out) {
        pairColumn(X, kernel.m, kernel.split, pivot, order, begin, end, kernel.gamma, out);
    }
    static void eliminate(double* G, int32_t n, int32_t k, int32_t begin, int32_t end,
                          double* residual) {
        eliminateRows(G, n, k, begin, end, residual);
    }
};

// Same arguments, results and bits as icdFactorPlain with the same kernel
// and pivot rule. Allocates one array of n doubles (may throw
// std::bad_alloc).
template <class Kernel, class T>
IcdResult icdFactor(const Kernel& kernel, const T* X, int32_t n, double tol, int32_t maxrank,
                    double* G, int32_t* order, const PivotSettings& pivot = {},
                    const IcdProgress& progress = {}) {
    return withIcdPivotRule(pivot, kernel, X, n, maxrank, G, order, [&](auto rule) {
        return icdLoop(IcdStep<Kernel, IcdPath, T>{kernel, X}, n, tol, maxrank, G, order, rule,
                       progress);
    });
}

}  // namespace avx512
}  // namespace tess
