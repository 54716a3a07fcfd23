/*
 * Solves for Z in place, column by column, and dispatches to the plain, AVX2 or AVX-512 loop.
 */
#include "factor_rows.h"

#include "simd_dispatch.h"

namespace tess {

void factorRowsPlain(const double* L, int64_t ldl, int32_t r, double* Z, int32_t n) {
    const int64_t N = n;
    for (int32_t k = 0; k < r; ++k) {
        double* col = Z + k * N;
        // Columns before k must already be divided; with L rows (2), (1, 3), a point's (4, 8)
        // becomes 4/2 = 2, then (8 - 2*1)/3 = 2.
        for (int32_t t = 0; t < k; ++t) {
            const double* prev = Z + t * N;
            const double lkt = L[t * ldl + k];
            for (int32_t i = 0; i < n; ++i) col[i] = col[i] - prev[i] * lkt;
        }
        const double lkk = L[k * ldl + k];
        for (int32_t i = 0; i < n; ++i) col[i] = col[i] / lkk;
    }
}

void factorRows(const double* L, int64_t ldl, int32_t r, double* Z, int32_t n) {
    using Rows = void (*)(const double*, int64_t, int32_t, double*, int32_t);
    // Same order as the other path tables: plain, AVX2, AVX-512.
    static constexpr Rows byPath[kSimdPathCount] = {&factorRowsPlain, &avx2::factorRows,
                                                    &avx512::factorRows};
    forActivePath(byPath)(L, ldl, r, Z, n);
}

}  // namespace tess
