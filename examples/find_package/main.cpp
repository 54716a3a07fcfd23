// The chi-squared ICD of 300 points in memory, with the gamma chosen from
// the points, through the installed library (find_package(tess)).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "auto_gamma.h"
#include "icd.h"
#include "kernel_functions.h"

int main() {
    const int32_t n = 300, m = 16, maxRank = 30;
    // Point i, feature f (point-major): three groups of histogram-like values.
    std::vector<double> X(static_cast<size_t>(n) * m);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t f = 0; f < m; ++f)
            X[static_cast<size_t>(i) * m + f] = (i % 3) * 40 + (i * 7 + f * 13) % 23;

    const float gamma = tess::autoGamma(X.data(), n, m);
    std::vector<double> G(static_cast<size_t>(n) * maxRank, 0.0);  // n x maxRank, column-major
    std::vector<int32_t> order(static_cast<size_t>(n));
    const tess::IcdResult r = tess::icdFactor(tess::Chi2Kernel{gamma, m}, X.data(), n, 1e-3,
                                              maxRank, G.data(), order.data());
    std::printf("gamma %.9g, rank %d, residual ratio %.3g\n", gamma, r.rank, r.ratio);
    return r.rank > 0 && r.ratio < 1.0 ? 0 : 1;
}
