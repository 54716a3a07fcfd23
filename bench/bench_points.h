// SIFT-like points for the in-memory benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

struct Points {
    int32_t m = 0;
    int32_t n = 0;
    std::vector<double> X;
};

// About 40 % zeros; the rest spread over 1..255 with small values commoner,
// as in SIFT descriptors.
inline Points siftLike(int32_t m, int32_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Points P{m, n, std::vector<double>(static_cast<size_t>(m) * static_cast<size_t>(n))};
    for (double& v : P.X) v = u(rng) < 0.4 ? 0.0 : std::floor(std::pow(256.0, u(rng)));
    for (double& v : P.X) v = std::min(v, 255.0);
    return P;
}

}  // namespace bench
