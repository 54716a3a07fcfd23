// Points for tests, and the one generator of SIFT-like data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tess::test {

// n points of m values, point-major (point i at X[i * m]), as the in-memory
// kernels and the extensions take them.
struct Points {
    int32_t m = 0;
    int32_t n = 0;
    std::vector<double> X;
    const double* data() const { return X.data(); }
    const double* point(int32_t i) const { return X.data() + static_cast<size_t>(i) * m; }
};

// n SIFT-like points of m values: integers 0..255, many of them 0, each
// point drawn around one of four prototypes (a third of whose features are
// 0), so that the kernel has structure; every seventh point (6, 13, ...)
// repeats an earlier one exactly, so that residuals tie. The same arguments
// always give the same values.
Points siftLike(int32_t m, int32_t n, uint64_t seed);

}  // namespace tess::test
