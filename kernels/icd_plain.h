// The plain in-memory pivoted incomplete Cholesky factorisation, written once
// for every kernel (chi-squared, two-block chi-squared, Gaussian). It is the
// reference arithmetic: the faster path must reproduce its bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "kernel_functions.h"

namespace tess {

struct IcdResult {
    int32_t rank = 0;    // columns computed
    double ratio = 0.0;  // final residual trace / initial trace
};

// Factors the kernel matrix of the n points of X (m values each, point-major)
// as K(P, P) ~ G G'.
//   G      n x maxrank doubles, column-major, zero-filled by the caller;
//          filled in place (entry (i, t) at t * n + i, 64-bit index).
//   order  n entries, written: order[i] is the 0-based point at position i.
// Stops before a step when the residual trace is not strictly above tol (NaN
// included), when maxrank columns are done, or when every point is a pivot.
// The next pivot is the lowest position with the strictly largest residual.
// Allocates two arrays of n doubles (may throw std::bad_alloc).
template <class Kernel>
IcdResult icdFactorPlain(const Kernel& kernel, const double* X, int32_t n, double tol,
                         int32_t maxrank, double* G, int32_t* order) {
    const int64_t N = n;
    auto g = [G, N](int64_t row, int64_t col) -> double& { return G[col * N + row]; };

    std::vector<double> residual(static_cast<size_t>(n), 1.0);
    std::vector<double> diagonal(static_cast<size_t>(n), 1.0);
    for (int32_t i = 0; i < n; ++i) order[i] = i;

    double T = 0.0;
    for (int32_t i = 0; i < n; ++i) T = T + diagonal[i];
    double R = T;
    int32_t k = 0;
    int32_t p = 0;

    while (R > tol && k < maxrank && k < n) {
        // 1. Swap positions k and p (rows of G in the finished columns).
        if (p != k) {
            std::swap(order[k], order[p]);
            for (int32_t t = 0; t < k; ++t) std::swap(g(k, t), g(p, t));
        }
        // 2. Pivot: the residual still stored where the pivot was found.
        g(k, k) = std::sqrt(residual[p]);
        double* col = G + static_cast<int64_t>(k) * N;
        // 3. Kernel column below the pivot.
        kernelColumnPlain(kernel, X, pointAt(X, kernel.m, order[k]), order, k + 1, n, col);
        // 4. Elimination, earlier columns in increasing order.
        for (int32_t t = 0; t < k; ++t) {
            const double* prev = G + static_cast<int64_t>(t) * N;
            const double gkt = prev[k];
            for (int32_t j = k + 1; j < n; ++j) col[j] = col[j] - prev[j] * gkt;
        }
        // 5. Scaling.
        const double gkk = col[k];
        for (int32_t j = k + 1; j < n; ++j) col[j] = col[j] / gkk;
        // 6. Residuals recomputed in full, and the next pivot.
        R = 0.0;
        double best = 0.0;
        p = k + 1;
        for (int32_t j = k + 1; j < n; ++j) {
            double r = diagonal[order[j]];
            for (int32_t t = 0; t <= k; ++t) {
                const double v = g(j, t);
                r = r - v * v;
            }
            residual[j] = r;
            if (r > best) {
                best = r;
                p = j;
            }
            R = r + R;
        }
        ++k;
    }
    return IcdResult{k, R / T};
}

}  // namespace tess
