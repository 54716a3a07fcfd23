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

// The factorisation of referenceFactor with the accelerated rule from seed,
// `fixed` proposals a round (0: the rule's default count).
AcceleratedReference referenceAccelerated(const std::function<double(int32_t, int32_t)>& kernel,
                                          int32_t n, double tol, int32_t maxrank, uint64_t seed,
                                          int32_t fixed);

}  // namespace tess::test
