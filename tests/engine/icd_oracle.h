// A plain, in-memory model of the out-of-core factorisation's arithmetic,
// written step by step from its definition, to check the engine against.
#pragma once

#include <cstdint>
#include <vector>

namespace tess::test {

struct OracleResult {
    std::vector<double> G;  // n x maxRank, column-major
    std::vector<int32_t> P;
    int32_t rank = 0;
};

// Factors the n points of X (point-major, m values each). With single set,
// the distance, residuals and trace are rounded to single precision as the
// engine rounds them; without it, everything stays in double (used to show
// that a data set tells the two apart). With randomSeed, the pivots follow
// the random rule of the test reference (pivot_reference.h) over the
// residuals, from the first pivot on; otherwise the greedy rule.
OracleResult oracleFactor(const std::vector<double>& X, int32_t n, int32_t m, float gamma,
                          int32_t maxRank, float tolerance, bool single = true,
                          const uint64_t* randomSeed = nullptr);

}  // namespace tess::test
