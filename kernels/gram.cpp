#include "gram.h"

#include "avx2_columns.h"
#include "kernel_functions.h"
#include "simd_dispatch.h"

namespace tess {

void gramMatrixPlain(const double* X, int32_t m, int32_t n, double gamma, double* K) {
    const int64_t N = n;
    const Chi2Kernel kernel{gamma, m};
    for (int32_t i = 0; i < n; ++i) {
        K[static_cast<int64_t>(i) * N + i] = 1.0;
        const double* a = pointAt(X, m, i);
        for (int32_t j = i + 1; j < n; ++j) {
            const double v = kernel(a, pointAt(X, m, j));
            K[static_cast<int64_t>(i) * N + j] = v;
            K[static_cast<int64_t>(j) * N + i] = v;
        }
    }
}

void gramMatrix(const double* X, int32_t m, int32_t n, double gamma, double* K) {
    if (simdEnabled())
        avx2::gramMatrix(X, m, n, gamma, K);
    else
        gramMatrixPlain(X, m, n, gamma, K);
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
    if (simdEnabled())
        avx2::crossGramMatrix(X, nx, Y, ny, m, gamma, K);
    else
        crossGramMatrixPlain(X, nx, Y, ny, m, gamma, K);
}

}  // namespace tess
