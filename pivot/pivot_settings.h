// The pivot rule a factorisation uses, as every front end names it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tess {

enum class PivotKind {
    Greedy,  // the largest residual first (the default)
    Random,  // drawn in proportion to the residuals (random_pivot.h)
    // drawn in rounds of proposals accepted by rejection (accelerated_pivot.h)
    Accelerated,
};

struct PivotSettings {
    PivotKind kind = PivotKind::Greedy;
    uint64_t seed = 0;      // the random rules' draws depend on it and on nothing else
    int32_t proposals = 0;  // the accelerated rule's proposals a round; 0: its default
    // The greedy rule's kernel columns a pass over the points computes at
    // most (block_factor.h); 1: one column a pass; 0: the loop's default.
    // The same factor for any.
    int32_t lookahead = 0;
};

// "greedy", "random" or "accelerated" as the rule in *kind; returns false
// (kind untouched) for any other text. Exact, lower case. Allocates nothing.
inline bool pivotKindNamed(std::string_view name, PivotKind* kind) {
    if (name == "greedy") {
        *kind = PivotKind::Greedy;
        return true;
    }
    if (name == "random") {
        *kind = PivotKind::Random;
        return true;
    }
    if (name == "accelerated") {
        *kind = PivotKind::Accelerated;
        return true;
    }
    return false;
}

// The name pivotKindNamed takes for kind.
inline const char* pivotKindName(PivotKind kind) {
    switch (kind) {
        case PivotKind::Random:
            return "random";
        case PivotKind::Accelerated:
            return "accelerated";
        case PivotKind::Greedy:
            break;
    }
    return "greedy";
}

}  // namespace tess
