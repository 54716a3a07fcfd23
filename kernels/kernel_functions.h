// The kernels of the in-memory factorisations. Each is a small value type
// holding its parameters (gamma, m, ...) with
//   double operator()(const A* a, const B* b) const   one value
// for points stored as uint8, float or double (widened exactly, distances.h)
// and kernelColumnPlain below evaluates one column of it: the unit that a
// vectorised path replaces (avx2_columns.h), and its oracle. Points are
// stored point-major: point i is the m values starting at X + i * m (64-bit
// offset).
//
// Every kernel here has the value 1.0 on the diagonal by definition: the
// factorisation and the Gram matrix take k(a, a) = kKernelDiagonal without
// evaluating it (for a point with a NaN or infinite feature too).
#pragma once

#include <cmath>
#include <cstdint>

#include "distances.h"

namespace tess {

constexpr double kKernelDiagonal = 1.0;

template <class T>
const T* pointAt(const T* X, int32_t m, int32_t i) {
    return X + static_cast<int64_t>(i) * m;
}

// exp(-gamma * D(a, b)) with D the chi-squared distance.
struct Chi2Kernel {
    double gamma;
    int32_t m;
    template <class A, class B>
    double operator()(const A* a, const B* b) const {
        return std::exp(-gamma * chi2Distance(a, b, m));
    }
};

// exp(-gamma * E(a, b)) with E the squared Euclidean distance.
struct RbfKernel {
    double gamma;
    int32_t m;
    template <class A, class B>
    double operator()(const A* a, const B* b) const {
        return std::exp(-gamma * squaredDistance(a, b, m));
    }
};

// Mean of two chi-squared kernels, over features [0, split) and [split, m).
// Both exponentials are always evaluated; an empty block contributes exp(0).
struct PairKernel {
    double gamma;
    int32_t m;
    int32_t split;  // 0 <= split <= m
    template <class A, class B>
    double operator()(const A* a, const B* b) const {
        const double first = std::exp(-gamma * chi2Distance(a, b, split));
        const double second = std::exp(-gamma * chi2Distance(a + split, b + split, m - split));
        return 0.5 * (second + first);
    }
};

// Plain kernel column: out[j] = kernel(pivot, point order[j]) for j in
// [begin, end), in increasing j. Reads X, order; writes out[begin..end).
template <class Kernel, class T>
void kernelColumnPlain(const Kernel& kernel, const T* X, const T* pivot, const int32_t* order,
                       int32_t begin, int32_t end, double* out) {
    for (int32_t j = begin; j < end; ++j) out[j] = kernel(pivot, pointAt(X, kernel.m, order[j]));
}

}  // namespace tess
