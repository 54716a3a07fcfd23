/*
 * Scales getrusage's peak for this process to bytes, widened to 64 bits before multiplying.
 */
#include "peak_memory.h"

#include <sys/resource.h>

namespace tess {

int64_t peakResidentBytes() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
    return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace tess
