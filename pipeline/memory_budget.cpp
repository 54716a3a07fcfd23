/*
 * Caps a requested memory budget at the memory available now, sending a warning line when it does.
 */
#include "memory_budget.h"

#include <cstdio>

#include "available_memory.h"

namespace tess {

MemoryBudget cacheBudget(const MemoryBudget& budget, LineSink& lines) {
    const int64_t available = availableMemory();
    if (!exceedsAvailable(budget.bytes, available)) return budget;
    char line[200];
    std::snprintf(line, sizeof line,
                  "warning: the memory budget of %.0f bytes is more than the %lld bytes "
                  "available; the point cache is sized from what is available",
                  budget.bytes, static_cast<long long>(available));
    lines.line(LineStream::Err, line);
    // Only the byte count is lowered; the gigabytes text stays as the caller asked for it.
    return MemoryBudget{budget.gigabytes, static_cast<double>(available)};
}

}  // namespace tess
