// The accelerated random pivot rule written again from its definition
// (pivot/accelerated_pivot.h, kernels/accelerated_rule.h), apart from the
// library's: round keys and draws from the sequential SplitMix64, each
// proposal placed by the random rule's prefix-sum draw, the block and the
// rejection step on a plain matrix, in the plain reference loop.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pivot_reference.h"

namespace tess::test {

struct AcceleratedReference {
    ReferenceFactor factor;
    int32_t rounds = 0;     // rounds started
    int64_t proposals = 0;  // proposals examined, over every round
    int64_t accepted = 0;   // proposals accepted, over every round
};

// The rounds of the rule over any loop: pivot(residual, k, greedy, block)
// gives step k's pivot among positions [k, n) (the loop then swaps k and
// it), block(q, l) the block's entry of positions q != l below the
// diagonal before any subtraction of an accepted column, in the loop's
// arithmetic.
class ReferenceRounds {
  public:
    ReferenceRounds(int32_t n, int32_t maxrank, uint64_t seed, int32_t fixed)
        : n_(n), maxrank_(maxrank), seed_(seed), fixed_(fixed) {}
    int32_t pivot(const std::vector<double>& residual, int32_t k, int32_t greedy,
                  const std::function<double(int32_t, int32_t)>& block);
    int32_t rounds = 0;
    int64_t proposals = 0, accepted = 0;

  private:
    void draw(const std::vector<double>& residual, int32_t k,
              const std::function<double(int32_t, int32_t)>& block);
    int32_t n_, maxrank_;
    uint64_t seed_;
    int32_t fixed_;
    std::vector<int32_t> pending_;
    size_t next_ = 0;
    double lastProposed_ = 0.0, lastAccepted_ = 0.0;
};

// The factorisation of referenceFactor with the accelerated rule from seed,
// `fixed` proposals a round (0: the rule's default count).
AcceleratedReference referenceAccelerated(const std::function<double(int32_t, int32_t)>& kernel,
                                          int32_t n, double tol, int32_t maxrank, uint64_t seed,
                                          int32_t fixed);

}  // namespace tess::test
