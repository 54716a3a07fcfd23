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
    int32_t rounds = 0;                   // the accelerated rule's rounds
    int64_t proposals = 0, accepted = 0;  // and its proposals examined and accepted
};

// The accelerated rule's settings for oracleFactor.
struct AcceleratedOracle {
    uint64_t seed = 0;
    int32_t fixed = 0;  // proposals a round, 0: the rule's own count
};

// Factors the n points of X (point-major, m values each). With single set,
// the distance, residuals and trace are rounded to single precision as the
// engine rounds them; without it, everything stays in double (used to show
// that a data set tells the two apart). With randomSeed, the pivots follow
// the random rule of the test reference (pivot_reference.h) over the
// residuals, from the first pivot on; with accelerated, the accelerated
// rule's rounds of the test reference (accelerated_reference.h), its block
// in this loop's arithmetic (the single-precision kernel less the products
// of the rows of G); otherwise the greedy rule.
OracleResult oracleFactor(const std::vector<double>& X, int32_t n, int32_t m, float gamma,
                          int32_t maxRank, float tolerance, bool single = true,
                          const uint64_t* randomSeed = nullptr,
                          const AcceleratedOracle* accelerated = nullptr);

}  // namespace tess::test
