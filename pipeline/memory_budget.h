// A memory budget for the factor G and the point cache.
#pragma once

#include <cstdint>
#include <string>

#include "line_sink.h"

namespace tess {

// The defaults are tessbatch's 14 gigabytes.
struct MemoryBudget {
    // The budget in gigabytes (10^9 bytes) as an exact decimal without
    // trailing zeros ("14", "1.5", "0.000064"), for the progress line.
    std::string gigabytes = "14";
    // The budget in bytes, the nearest double.
    double bytes = 14e9;
};

// The budget of a whole number of gigabytes (0 or more).
inline MemoryBudget wholeGigabytes(int32_t gigabytes) {
    return MemoryBudget{std::to_string(gigabytes), static_cast<double>(gigabytes) * 1e9};
}

// The budget the point cache is sized from: budget itself, or, when the
// memory available now (availableMemory) is less, that many bytes (not a
// whole number of gigabytes), with one warning line (standard error) to
// lines naming both figures. The results do not depend on the cache's size, only
// the time and the memory do. Throws AvailableMemoryError for a bad
// TESS_AVAILABLE_MEMORY.
MemoryBudget cacheBudget(const MemoryBudget& budget, LineSink& lines);

}  // namespace tess
