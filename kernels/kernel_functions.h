// The kernels of the in-memory factorisations. Each is a small value type
// with
//   double operator()(const double* a, const double* b) const   one value
//   void column(...) const                                        one column
// The column function is the unit that a vectorised path replaces; the plain
// version here is its oracle. Points are stored point-major: point i is the
// m values starting at X + i * m (64-bit offset).
#pragma once

#include <cmath>
#include <cstdint>

#include "distances.h"

namespace tess {

inline const double* pointAt(const double* X, int32_t m, int32_t i) {
    return X + static_cast<int64_t>(i) * m;
}

// exp(-gamma * D(a, b)) with D the chi-squared distance.
struct Chi2Kernel {
    double gamma;
    int32_t m;
    double operator()(const double* a, const double* b) const {
        return std::exp(-gamma * chi2Distance(a, b, m));
    }
};

// exp(-gamma * E(a, b)) with E the squared Euclidean distance.
struct RbfKernel {
    double gamma;
    int32_t m;
    double operator()(const double* a, const double* b) const {
        return std::exp(-gamma * squaredDistance(a, b, m));
    }
};

// Mean of two chi-squared kernels, over features [0, split) and [split, m).
// Both exponentials are always evaluated; an empty block contributes exp(0).
struct PairKernel {
    double gamma;
    int32_t m;
    int32_t split;  // 0 <= split <= m
    double operator()(const double* a, const double* b) const {
        const double first = std::exp(-gamma * chi2Distance(a, b, split));
        const double second = std::exp(-gamma * chi2Distance(a + split, b + split, m - split));
        return 0.5 * (second + first);
    }
};

// Plain kernel column: out[j] = kernel(pivot, point order[j]) for j in
// [begin, end), in increasing j. Reads X, order; writes out[begin..end).
template <class Kernel>
void kernelColumnPlain(const Kernel& kernel, const double* X, const double* pivot,
                       const int32_t* order, int32_t begin, int32_t end, double* out) {
    for (int32_t j = begin; j < end; ++j) out[j] = kernel(pivot, pointAt(X, kernel.m, order[j]));
}

}  // namespace tess

#include <type_traits>

#include "avx2_columns.h"
#include "simd_dispatch.h"

namespace tess {

// The column function with the faster path chosen at run time: the AVX2
// column for the three kernels above when simdEnabled(), the plain loop
// otherwise; the bits are those of kernelColumnPlain either way.
template <class Kernel>
void kernelColumn(const Kernel& kernel, const double* X, const double* pivot, const int32_t* order,
                  int32_t begin, int32_t end, double* out) {
    if (simdEnabled()) {
        if constexpr (std::is_same_v<Kernel, Chi2Kernel>)
            return avx2::chi2Column(X, kernel.m, pivot, order, begin, end, kernel.gamma, out);
        if constexpr (std::is_same_v<Kernel, RbfKernel>)
            return avx2::rbfColumn(X, kernel.m, pivot, order, begin, end, kernel.gamma, out);
        if constexpr (std::is_same_v<Kernel, PairKernel>)
            return avx2::pairColumn(X, kernel.m, kernel.split, pivot, order, begin, end,
                                    kernel.gamma, out);
    }
    kernelColumnPlain(kernel, X, pivot, order, begin, end, out);
}

}  // namespace tess
