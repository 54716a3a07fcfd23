/*
 * Scans the factor once in index order, counting entries that are NaN or infinite.
 */
#include "factor_check.h"

#include <cmath>

namespace tess {

NonFiniteValues nonFiniteValues(const std::vector<double>& G) {
    NonFiniteValues found;
    for (size_t i = 0; i < G.size(); ++i) {
        if (std::isfinite(G[i])) continue;
        // Tests the count before incrementing, so later hits leave first alone.
        if (found.count++ == 0) found.first = static_cast<int64_t>(i);
    }
    return found;
}

}  // namespace tess
