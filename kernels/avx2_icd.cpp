// AVX2 factorisation loop. As in avx2_columns.cpp, only the functions marked
// TESS_AVX2 use AVX2 instructions; the file is compiled for the baseline
// processor.
#include "avx2_icd.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "avx2_columns.h"
#include "avx2_target.h"

namespace tess {
namespace avx2 {
namespace {

// Rows handled together: every earlier column is applied to one block of the
// new column before the next block, so the block stays in the L1 cache while
// the earlier columns stream past it once.
constexpr int32_t kRowBlock = 512;

// col[j] loses prev_0[j] * g_0, prev_1[j] * g_1, ... in that order, for
// Count earlier columns, j in [jb, je).
template <int Count>
TESS_AVX2_INLINE void subtractColumns(double* col, const double* const* prev, const double* g,
                                      int32_t jb, int32_t je) {
    __m256d gv[Count];
    for (int c = 0; c < Count; ++c) gv[c] = _mm256_set1_pd(g[c]);
    int32_t j = jb;
    for (; j + 4 <= je; j += 4) {
        __m256d v = _mm256_loadu_pd(col + j);
        for (int c = 0; c < Count; ++c)
            v = _mm256_sub_pd(v, _mm256_mul_pd(_mm256_loadu_pd(prev[c] + j), gv[c]));
        _mm256_storeu_pd(col + j, v);
    }
    for (; j < je; ++j) {
        double v = col[j];
        for (int c = 0; c < Count; ++c) v = v - prev[c][j] * g[c];
        col[j] = v;
    }
}

}  // namespace

TESS_AVX2 int32_t eliminateStep(double* G, int32_t n, int32_t k, double* residual, double& R) {
    const int64_t N = n;
    double* col = G + static_cast<int64_t>(k) * N;
    const double gkk = col[k];
    const __m256d gkkv = _mm256_set1_pd(gkk);
    double sum = 0.0;
    double best = 0.0;
    int32_t p = k + 1;
    for (int32_t jb = k + 1; jb < n; jb += kRowBlock) {
        const int32_t je = std::min(n, jb + kRowBlock);
        // Elimination, earlier columns in increasing order.
        int32_t t = 0;
        for (; t + 4 <= k; t += 4) {
            const double* prev[4];
            double g[4];
            for (int c = 0; c < 4; ++c) {
                prev[c] = G + static_cast<int64_t>(t + c) * N;
                g[c] = prev[c][k];
            }
            subtractColumns<4>(col, prev, g, jb, je);
        }
        for (; t < k; ++t) {
            const double* prev[1] = {G + static_cast<int64_t>(t) * N};
            const double g[1] = {prev[0][k]};
            subtractColumns<1>(col, prev, g, jb, je);
        }
        // Scaling and the residuals' newest term.
        int32_t j = jb;
        for (; j + 4 <= je; j += 4) {
            const __m256d v = _mm256_div_pd(_mm256_loadu_pd(col + j), gkkv);
            _mm256_storeu_pd(col + j, v);
            _mm256_storeu_pd(residual + j,
                             _mm256_sub_pd(_mm256_loadu_pd(residual + j), _mm256_mul_pd(v, v)));
        }
        for (; j < je; ++j) {
            const double v = col[j] / gkk;
            col[j] = v;
            residual[j] = residual[j] - v * v;
        }
        // Next pivot and the residual trace, in row order.
        for (j = jb; j < je; ++j) {
            const double r = residual[j];
            if (r > best) {
                best = r;
                p = j;
            }
            sum = r + sum;
        }
    }
    R = sum;
    return p;
}

namespace {

struct Chi2Column {
    const Chi2Kernel& kernel;
    TESS_AVX2_INLINE void operator()(const double* X, const double* pivot, const int32_t* order,
                                     int32_t begin, int32_t end, double* out) const {
        chi2Column(X, kernel.m, pivot, order, begin, end, kernel.gamma, out);
    }
};

struct RbfColumn {
    const RbfKernel& kernel;
    TESS_AVX2_INLINE void operator()(const double* X, const double* pivot, const int32_t* order,
                                     int32_t begin, int32_t end, double* out) const {
        rbfColumn(X, kernel.m, pivot, order, begin, end, kernel.gamma, out);
    }
};

struct PairColumn {
    const PairKernel& kernel;
    TESS_AVX2_INLINE void operator()(const double* X, const double* pivot, const int32_t* order,
                                     int32_t begin, int32_t end, double* out) const {
        pairColumn(X, kernel.m, kernel.split, pivot, order, begin, end, kernel.gamma, out);
    }
};

// The loop of icdFactorPlain with steps 3 to 6 replaced by their vectorised
// forms and the residuals kept per position.
template <class Column>
TESS_AVX2_INLINE IcdResult factor(const Column& column, int32_t m, const double* X, int32_t n,
                                  double tol, int32_t maxrank, double* G, int32_t* order) {
    const int64_t N = n;
    auto g = [G, N](int64_t row, int64_t c) -> double& { return G[c * N + row]; };

    // Every diagonal entry is 1.0; residual[j] starts as that of the point
    // at position j and moves with it.
    std::vector<double> residual(static_cast<size_t>(n), 1.0);
    for (int32_t i = 0; i < n; ++i) order[i] = i;

    double T = 0.0;
    for (int32_t i = 0; i < n; ++i) T = T + 1.0;
    double R = T;
    int32_t k = 0;
    int32_t p = 0;

    while (R > tol && k < maxrank && k < n) {
        if (p != k) {
            std::swap(order[k], order[p]);
            for (int32_t t = 0; t < k; ++t) std::swap(g(k, t), g(p, t));
            std::swap(residual[k], residual[p]);
        }
        g(k, k) = std::sqrt(residual[k]);
        column(X, X + static_cast<int64_t>(order[k]) * m, order, k + 1, n,
               G + static_cast<int64_t>(k) * N);
        p = eliminateStep(G, n, k, residual.data(), R);
        ++k;
    }
    return IcdResult{k, R / T};
}

}  // namespace

TESS_AVX2 IcdResult icdFactor(const Chi2Kernel& kernel, const double* X, int32_t n, double tol,
                              int32_t maxrank, double* G, int32_t* order) {
    return factor(Chi2Column{kernel}, kernel.m, X, n, tol, maxrank, G, order);
}

TESS_AVX2 IcdResult icdFactor(const RbfKernel& kernel, const double* X, int32_t n, double tol,
                              int32_t maxrank, double* G, int32_t* order) {
    return factor(RbfColumn{kernel}, kernel.m, X, n, tol, maxrank, G, order);
}

TESS_AVX2 IcdResult icdFactor(const PairKernel& kernel, const double* X, int32_t n, double tol,
                              int32_t maxrank, double* G, int32_t* order) {
    return factor(PairColumn{kernel}, kernel.m, X, n, tol, maxrank, G, order);
}

}  // namespace avx2
}  // namespace tess
