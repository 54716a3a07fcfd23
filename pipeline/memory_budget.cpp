#include "memory_budget.h"

#include <cstdio>
#include <iostream>

#include "available_memory.h"

namespace tess {

MemoryBudget cacheBudget(const MemoryBudget& budget) {
    const int64_t available = availableMemory();
    if (!exceedsAvailable(budget.bytes, available)) return budget;
    char line[200];
    std::snprintf(line, sizeof line,
                  "warning: the memory budget of %.0f bytes is more than the %lld bytes "
                  "available; the point cache is sized from what is available\n",
                  budget.bytes, static_cast<long long>(available));
    std::cerr << line << std::flush;
    return MemoryBudget{budget.gigabytes, static_cast<double>(available), -1};
}

}  // namespace tess
