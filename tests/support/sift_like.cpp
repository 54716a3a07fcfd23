/*
 * Draws four prototypes and then the points in index order, all from one generator seeded by the
 * caller. Adding, dropping or reordering a draw therefore changes every value drawn after it.
 */
#include "sift_like.h"

#include <algorithm>
#include <random>

namespace tess::test {

Points siftLike(int32_t m, int32_t n, uint64_t seed) {
    Points P;
    P.m = m;
    P.n = n;
    std::mt19937_64 rng(seed);
    std::vector<int32_t> prototypes(static_cast<size_t>(4) * m);
    for (int32_t& v : prototypes) v = rng() % 3 == 0 ? 0 : static_cast<int32_t>(rng() % 256);
    P.X.resize(static_cast<size_t>(n) * m);
    for (int32_t g = 0; g < n; ++g) {
        double* point = P.X.data() + static_cast<size_t>(g) * m;
        if (g % 7 == 6) {
            // The first g to get here is 6, so the modulus is never 0 and the point copied is
            // already filled.
            const int32_t earlier = static_cast<int32_t>(rng() % static_cast<uint64_t>(g));
            std::copy_n(P.X.data() + static_cast<size_t>(earlier) * m, m, point);
            continue;
        }
        const int32_t* proto = prototypes.data() + (rng() % 4) * m;
        for (int32_t f = 0; f < m; ++f) {
            // A 0 becomes 1 once in sixteen draws; other values move by -4 to 4, so 2 can reach
            // -2, which the clamp stores as 0.
            const int32_t v = proto[f] == 0 ? (rng() % 16 == 0 ? 1 : 0)
                                            : proto[f] + static_cast<int32_t>(rng() % 9) - 4;
            point[f] = std::min(255, std::max(0, v));
        }
    }
    return P;
}

}  // namespace tess::test
