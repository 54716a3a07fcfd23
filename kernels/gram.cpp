#include "gram.h"

#include <algorithm>

#include "avx2_columns.h"
#include "avx512_columns.h"
#include "kernel_functions.h"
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
void gramRowsPlain(const double* X, int32_t m, int32_t n, double gamma, int32_t iBegin,
                   int32_t iEnd, double* K) {
    const int64_t N = n;
    const Chi2Kernel kernel{gamma, m};
    for (int32_t i = iBegin; i < iEnd; ++i) {
        K[static_cast<int64_t>(i) * N + i] = kKernelDiagonal;
        const double* a = pointAt(X, m, i);
        for (int32_t j = i + 1; j < n; ++j) {
            const double v = kernel(a, pointAt(X, m, j));
            K[static_cast<int64_t>(i) * N + j] = v;
            K[static_cast<int64_t>(j) * N + i] = v;
        }
    }
}

}  // namespace

void gramMatrixPlain(const double* X, int32_t m, int32_t n, double gamma, double* K) {
    gramRowsPlain(X, m, n, gamma, 0, n, K);
}

void gramMatrix(const double* X, int32_t m, int32_t n, double gamma, double* K) {
    using Rows = void (*)(const double*, int32_t, int32_t, double, int32_t, int32_t, double*);
    static constexpr Rows byPath[kSimdPathCount] = {&gramRowsPlain, &avx2::gramRows,
                                                    &avx512::gramRows};
    const Rows rows = forActivePath(byPath);
    const int64_t tasks = (int64_t{n} + kRowsPerTask - 1) / kRowsPerTask;
    forEachDynamic(teamSize(tasks, 2), tasks, [&](int64_t t) {
        const int32_t begin = static_cast<int32_t>(t * kRowsPerTask);
        rows(X, m, n, gamma, begin, std::min(n, begin + kRowsPerTask), K);
    });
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
    static constexpr Cross byPath[kSimdPathCount] = {&crossGramMatrixPlain, &avx2::crossGramMatrix,
                                                     &avx512::crossGramMatrix};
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

}  // namespace tess
