#include "gram.h"

#include "avx2_columns.h"
#include "kernel_functions.h"
#include "simd_dispatch.h"

namespace tess {

void gramMatrixPlain(const double* X, int32_t m, int32_t n, double gamma, double* K) {
    const int64_t N = n;
    const Chi2Kernel kernel{gamma, m};
    for (int32_t i = 0; i < n; ++i) {
        K[static_cast<int64_t>(i) * N + i] = kKernelDiagonal;
        const double* a = pointAt(X, m, i);
        for (int32_t j = i + 1; j < n; ++j) {
            const double v = kernel(a, pointAt(X, m, j));
            K[static_cast<int64_t>(i) * N + j] = v;
            K[static_cast<int64_t>(j) * N + i] = v;
        }
    }
}

void gramMatrix(const double* X, int32_t m, int32_t n, double gamma, double* K) {
    using Gram = void (*)(const double*, int32_t, int32_t, double, double*);
    static constexpr Gram byPath[kSimdPathCount] = {&gramMatrixPlain, &avx2::gramMatrix};
    forActivePath(byPath)(X, m, n, gamma, K);
}

void crossGramMatrixPlain(const double* X, int32_t nx, const double* Y, int32_t ny, int32_t m,
                          double gamma, double* K) {
    const Chi2Kernel kernel{gamma, m};
    for (int32_t j = 0; j < ny; ++j) {
        const double* pivot = pointAt(Y, m, j);
        double* column = K + static_cast<int64_t>(j) * nx;
        for (int32_t i = 0; i < nx; ++i) column[i] = kernel(pivot, pointAt(X, m, i));
    }
}

void crossGramMatrix(const double* X, int32_t nx, const double* Y, int32_t ny, int32_t m,
                     double gamma, double* K) {
    using Cross =
        void (*)(const double*, int32_t, const double*, int32_t, int32_t, double, double*);
    static constexpr Cross byPath[kSimdPathCount] = {&crossGramMatrixPlain, &avx2::crossGramMatrix};
    forActivePath(byPath)(X, nx, Y, ny, m, gamma, K);
}

}  // namespace tess
