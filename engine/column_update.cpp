#include "column_update.h"

#include "avx2_column_update.h"
#include "avx512_column_update.h"
#include "simd_dispatch.h"

namespace tess {

void updateColumnPlain(double* G, int64_t n, int32_t k, int32_t begin, int32_t end,
                       double* residual) {
    double* col = G + k * n;
    // Elimination: each entry loses its products in column order.
    for (int32_t t = 0; t < k; ++t) {
        const double* prev = G + t * n;
        const double gkt = prev[k];
        for (int32_t i = begin; i < end; ++i) col[i] = col[i] - gkt * prev[i];
    }
    const double gkk = col[k];
    for (int32_t i = begin; i < end; ++i) col[i] = col[i] / gkk;

    // Residuals carried: each row's value after column k - 1 loses the new
    // column's square (the last term of its chain in column order).
    for (int32_t i = begin; i < end; ++i)
        residual[i] = static_cast<double>(static_cast<float>(residual[i] - col[i] * col[i]));
}

void updateColumn(double* G, int64_t n, int32_t k, int32_t begin, int32_t end, double* residual) {
    using Update = void (*)(double*, int64_t, int32_t, int32_t, int32_t, double*);
    static constexpr Update byPath[kSimdPathCount] = {&updateColumnPlain, &avx2::updateColumn,
                                                      &avx512::updateColumn};
    forActivePath(byPath)(G, n, k, begin, end, residual);
}

}  // namespace tess
