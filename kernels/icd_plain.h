// The plain step of the in-memory factorisation, written once for every
// kernel (chi-squared, two-block chi-squared, Gaussian), and the plain
// factorisation it gives with the one loop (icd_loop.h). It is the reference
// arithmetic: every faster path must reproduce its bits.
#pragma once

#include <cstdint>

#include "accelerated_rule.h"
#include "icd_loop.h"
#include "kernel_functions.h"

namespace tess {

// Elimination, scaling and residuals of rows [begin, end) of column k of G,
// as a step policy does them (icd_loop.h), column by column: the column loses
// G(j, t) * G(k, t) for each earlier column t in increasing order, is divided
// by G(k, k), and each residual is recomputed in full from its row (1.0 less
// the squares of G(j, 0..k) in that order; the residual it held is not
// read). Reads columns 0..k-1 and G(k, k); writes G(begin..end-1, k) and
// residual[begin..end). Allocates nothing.
inline void eliminateRowsPlain(double* G, int32_t n, int32_t k, int32_t begin, int32_t end,
                               double* residual) {
    const int64_t N = n;
    double* col = G + k * N;
    for (int32_t t = 0; t < k; ++t) {
        const double* prev = G + t * N;
        const double gkt = prev[k];
        for (int32_t j = begin; j < end; ++j) col[j] = col[j] - prev[j] * gkt;
    }
    const double gkk = col[k];
    for (int32_t j = begin; j < end; ++j) col[j] = col[j] / gkk;
    for (int32_t j = begin; j < end; ++j) {
        double r = kKernelDiagonal;
        for (int32_t t = 0; t <= k; ++t) {
            const double v = G[t * N + j];
            r = r - v * v;
        }
        residual[j] = r;
    }
}

// The plain path of a step: kernelColumnPlain and eliminateRowsPlain.
struct PlainIcdPath {
    template <class Kernel, class T>
    static void column(const Kernel& kernel, const T* X, const T* pivot, const int32_t* order,
                       int32_t begin, int32_t end, double* out) {
        kernelColumnPlain(kernel, X, pivot, order, begin, end, out);
    }
    static void eliminate(double* G, int32_t n, int32_t k, int32_t begin, int32_t end,
                          double* residual) {
        eliminateRowsPlain(G, n, k, begin, end, residual);
    }
};

// Factors the kernel matrix of the n points of X (kernel.m values each,
// point-major, stored as uint8, float or double: input_types.h) as
// K(P, P) ~ G G' with the plain step and the pivot rule that
// pivot names (withPivotRule); arguments, results and stopping rules as
// icdLoop (icd_loop.h). Allocates one array of n doubles (may throw
// std::bad_alloc).
template <class Kernel, class T>
IcdResult icdFactorPlain(const Kernel& kernel, const T* X, int32_t n, double tol, int32_t maxrank,
                         double* G, int32_t* order, const PivotSettings& pivot = {},
                         const IcdProgress& progress = {}) {
    return withIcdPivotRule(pivot, kernel, X, n, maxrank, G, order, [&](auto rule) {
        return icdLoop(IcdStep<Kernel, PlainIcdPath, T>{kernel, X}, n, tol, maxrank, G, order, rule,
                       progress);
    });
}

}  // namespace tess
