// The full kernel matrices and the automatic gamma of the public interface.
#include "tess/kernel_matrix.hpp"

#include "arguments.h"
#include "auto_gamma.h"
#include "gram.h"

namespace tess {

std::vector<double> chi2Gram(const double* X, int64_t n, int32_t m, double gamma) {
    const int32_t count = api::pointCount(n, "n");
    api::checkPoints(X, n, m, "X");
    std::vector<double> K(static_cast<size_t>(n) * static_cast<size_t>(n));
    gramMatrix(X, m, count, gamma, K.data());
    return K;
}

std::vector<double> chi2CrossGram(const double* X, int64_t nx, int32_t m, const double* Y,
                                  int64_t ny, double gamma) {
    const int32_t countX = api::pointCount(nx, "nx");
    const int32_t countY = api::pointCount(ny, "ny");
    api::checkPoints(X, nx, m, "X");
    api::checkPoints(Y, ny, m, "Y");
    // The core's layout is column-major, column j for y_j; the public one
    // has row i for x_i: the transpose.
    std::vector<double> byColumn(static_cast<size_t>(nx) * static_cast<size_t>(ny));
    crossGramMatrix(X, countX, Y, countY, m, gamma, byColumn.data());
    std::vector<double> K(byColumn.size());
    for (int64_t j = 0; j < ny; ++j)
        for (int64_t i = 0; i < nx; ++i) K[i * ny + j] = byColumn[j * nx + i];
    return K;
}

float autoGamma(const double* X, int64_t n, int32_t m) {
    const int32_t count = api::pointCount(n, "n", 2);
    api::checkPoints(X, n, m, "X");
    return autoGamma(X, count, m);
}

}  // namespace tess
