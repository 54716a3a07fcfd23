// The pivot rule a factorisation uses, as every front end names it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tess {

enum class PivotKind {
    Greedy,  // the largest residual first (the default)
    Random,  // drawn in proportion to the residuals (random_pivot.h)
};

struct PivotSettings {
    PivotKind kind = PivotKind::Greedy;
    uint64_t seed = 0;  // the random rule's draws depend on it and on nothing else
};

// "greedy" or "random" as the rule in *kind; returns false (kind untouched)
// for any other text. Exact, lower case. Allocates nothing.
inline bool pivotKindNamed(std::string_view name, PivotKind* kind) {
    if (name == "greedy") {
        *kind = PivotKind::Greedy;
        return true;
    }
    if (name == "random") {
        *kind = PivotKind::Random;
        return true;
    }
    return false;
}

}  // namespace tess
