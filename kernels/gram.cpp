#include "gram.h"

#include <algorithm>
#include <type_traits>

#include "avx2_columns.h"
#include "avx512_columns.h"
#include "input_types.h"
#include "kernel_functions.h"
#include "narrowed_input.h"
#include "simd_dispatch.h"
#include "thread_count.h"
#include "thread_team.h"

namespace tess {
namespace {

// Rows taken by a thread at a time: a multiple of the AVX2 panel of four
// pivots, small enough that the triangle's uneven rows balance out.
constexpr int32_t kRowsPerTask = 16;

// Columns of the cross kernel taken by a thread at a time (the AVX2 panel of
// four pivots), and the fewest entries that repay a thread.
constexpr int32_t kColumnsPerTask = 4;
constexpr int64_t kLeastEntriesEach = 4096;

// The rows [iBegin, iEnd) of the matrix: the diagonal entries, and every
// entry (i, j), j > i, in both triangles.
template <class T>
void gramRowsPlain(const T* X, int32_t m, int32_t n, double gamma, int32_t iBegin, int32_t iEnd,
                   double* K) {
    const int64_t N = n;
    const Chi2Kernel kernel{gamma, m};
    for (int32_t i = iBegin; i < iEnd; ++i) {
        K[static_cast<int64_t>(i) * N + i] = kKernelDiagonal;
        const T* a = pointAt(X, m, i);
        for (int32_t j = i + 1; j < n; ++j) {
            const double v = kernel(a, pointAt(X, m, j));
            K[static_cast<int64_t>(i) * N + j] = v;
            K[static_cast<int64_t>(j) * N + i] = v;
        }
    }
}

}  // namespace

template <class T>
void gramMatrixPlain(const T* X, int32_t m, int32_t n, double gamma, double* K) {
    gramRowsPlain(X, m, n, gamma, 0, n, K);
}

namespace detail {

template <class T>
void gramMatrixOnActivePath(const T* X, int32_t m, int32_t n, double gamma, double* K) {
    using Rows = void (*)(const T*, int32_t, int32_t, double, int32_t, int32_t, double*);
    static constexpr Rows byPath[kSimdPathCount] = {&gramRowsPlain<T>, &avx2::gramRows<T>,
                                                    &avx512::gramRows<T>};
    const Rows rows = forActivePath(byPath);
    const int64_t tasks = (int64_t{n} + kRowsPerTask - 1) / kRowsPerTask;
    forEachDynamic(teamSize(tasks, 2), tasks, [&](int64_t t) {
        const int32_t begin = static_cast<int32_t>(t * kRowsPerTask);
        rows(X, m, n, gamma, begin, std::min(n, begin + kRowsPerTask), K);
    });
}

}  // namespace detail

template <class T>
void gramMatrix(const T* X, int32_t m, int32_t n, double gamma, double* K) {
    using detail::gramMatrixOnActivePath;
    // Each point is read against every other one.
    const int64_t values = int64_t{n} * m;
    withNarrowedInput(X, values, tileNarrowingPays(values, int64_t{n} - 1),
                      [&](auto x) { gramMatrixOnActivePath(x, m, n, gamma, K); });
}

template <class TX, class TY>
void crossGramMatrixPlain(const TX* X, int32_t nx, const TY* Y, int32_t ny, int32_t m, double gamma,
                          double* K) {
    const Chi2Kernel kernel{gamma, m};
    for (int32_t j = 0; j < ny; ++j) {
        const TY* pivot = pointAt(Y, m, j);
        double* column = K + static_cast<int64_t>(j) * nx;
        for (int32_t i = 0; i < nx; ++i) column[i] = kernel(pivot, pointAt(X, m, i));
    }
}

namespace detail {

template <class TX, class TY>
void crossGramMatrixOnActivePath(const TX* X, int32_t nx, const TY* Y, int32_t ny, int32_t m,
                                 double gamma, double* K) {
    using Cross = void (*)(const TX*, int32_t, const TY*, int32_t, int32_t, double, double*);
    static constexpr Cross byPath[kSimdPathCount] = {&crossGramMatrixPlain<TX, TY>,
                                                     &avx2::crossGramMatrix<TX, TY>,
                                                     &avx512::crossGramMatrix<TX, TY>};
    const Cross cross = forActivePath(byPath);
    // Each task: the columns of a panel of kColumnsPerTask points of Y,
    // whole, written where the whole matrix has them.
    const int64_t tasks = (int64_t{ny} + kColumnsPerTask - 1) / kColumnsPerTask;
    const int threads = teamSize(int64_t{nx} * ny, kLeastEntriesEach);
    forEachDynamic(threads, tasks, [&](int64_t t) {
        const int32_t begin = static_cast<int32_t>(t * kColumnsPerTask);
        const int32_t count = std::min(ny - begin, kColumnsPerTask);
        cross(X, nx, Y + static_cast<int64_t>(begin) * m, count, m, gamma,
              K + static_cast<int64_t>(begin) * nx);
    });
}

}  // namespace detail

template <class TX, class TY>
void crossGramMatrix(const TX* X, int32_t nx, const TY* Y, int32_t ny, int32_t m, double gamma,
                     double* K) {
    using detail::crossGramMatrixOnActivePath;
    // Every point of X is read once for each point of Y. X narrowed runs
    // against float64 pivots as they are (broadcast from memory, no
    // widening); float32 pivots narrow with it, or neither does (there is
    // no kernel of bytes against float32).
    const int64_t xValues = int64_t{nx} * m, yValues = int64_t{ny} * m;
    const bool pays = tileNarrowingPays(xValues, ny);
    withNarrowedInput(X, xValues, pays, [&](auto x) {
        using UX = std::remove_cv_t<std::remove_pointer_t<decltype(x)>>;
        constexpr bool withY = !std::is_same_v<UX, TX> && !std::is_same_v<TY, double>;
        withNarrowedInput(Y, yValues, withY && yValues > 0, [&](auto y) {
            using UY = std::remove_cv_t<std::remove_pointer_t<decltype(y)>>;
            if constexpr (std::is_same_v<UX, UY> || std::is_same_v<UY, double>)
                crossGramMatrixOnActivePath(x, nx, y, ny, m, gamma, K);
            else
                crossGramMatrixOnActivePath(X, nx, Y, ny, m, gamma, K);
        });
    });
}

#define TESS_GRAM(T)                                                                               \
    template void gramMatrix(const T*, int32_t, int32_t, double, double*);                         \
    template void gramMatrixPlain(const T*, int32_t, int32_t, double, double*);                    \
    template void crossGramMatrix(const T*, int32_t, const T*, int32_t, int32_t, double, double*); \
    template void crossGramMatrixPlain(const T*, int32_t, const T*, int32_t, int32_t, double,      \
                                       double*);                                                   \
    template void detail::gramMatrixOnActivePath(const T*, int32_t, int32_t, double, double*);
TESS_FOR_EACH_INPUT_TYPE(TESS_GRAM)
#define TESS_CROSS_DOUBLE(T)                                                                       \
    template void crossGramMatrix(const T*, int32_t, const double*, int32_t, int32_t, double,      \
                                  double*);                                                        \
    template void crossGramMatrixPlain(const T*, int32_t, const double*, int32_t, int32_t, double, \
                                       double*);
TESS_CROSS_DOUBLE(uint8_t)
TESS_CROSS_DOUBLE(float)

}  // namespace tess
