// A look over a finished factor for values that are not finite.
#pragma once

#include <cstdint>
#include <vector>

namespace tess {

struct NonFiniteValues {
    int64_t count = 0;   // NaN and infinite entries
    int64_t first = -1;  // flat index of the first one (column-major), -1 when none
};

// Counts the NaN and infinite entries of G (any layout; the first is the
// lowest flat index). Allocates nothing.
NonFiniteValues nonFiniteValues(const std::vector<double>& G);

}  // namespace tess
