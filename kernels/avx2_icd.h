// The AVX2 step of the in-memory factorisation for the three kernels of the
// extensions, and the factorisation it gives with the one loop (icd_loop.h).
// Call only when cpuHasAvx2() is true (simd_dispatch.h).
#pragma once

#include <cstdint>

#include "accelerated_rule.h"
#include "avx2_columns.h"
#include "icd_loop.h"
#include "kernel_functions.h"

namespace tess {
namespace avx2 {

// Elimination, scaling and residuals of rows [begin, end) of column k of G
// as a step policy does them (icd_loop.h), four rows a vector, each row
// keeping its own chain of operations in the plain order: the column loses
// G(j, t) * G(k, t) for t = 0..k-1 in that order and is divided by G(k, k);
// residual[j], which must hold 1.0 less G(j, t)^2 for t = 0..k-1, loses
// G(j, k)^2 (the same sequence of subtractions as eliminateRowsPlain
// recomputing it from the row). Reads columns 0..k-1 and G(k, k); writes
// G(begin..end-1, k) and residual[begin..end). Allocates nothing.
void eliminateRows(double* G, int32_t n, int32_t k, int32_t begin, int32_t end, double* residual);

// The AVX2 path of a step: the AVX2 kernel column of each kernel and
// eliminateRows. Same bits as PlainIcdPath (icd_plain.h).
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
// (Chi2Kernel, RbfKernel or PairKernel) and pivot rule. Allocates one array
// of n doubles (may throw std::bad_alloc).
template <class Kernel, class T>
IcdResult icdFactor(const Kernel& kernel, const T* X, int32_t n, double tol, int32_t maxrank,
                    double* G, int32_t* order, const PivotSettings& pivot = {},
                    const IcdProgress& progress = {}) {
    return withIcdPivotRule(pivot, kernel, X, n, maxrank, G, order, [&](auto rule) {
        return icdLoop(IcdStep<Kernel, IcdPath, T>{kernel, X}, n, tol, maxrank, G, order, rule,
                       progress);
    });
}

}  // namespace avx2
}  // namespace tess
