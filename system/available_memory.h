// The memory the system can still give, so that a request it cannot hold is
// refused instead of ending the process through the out-of-memory killer.
#pragma once

#include <cstdint>

namespace tess {

// The bytes available now: the environment variable TESS_AVAILABLE_MEMORY
// (a whole number of bytes; set by tests to show a refusal without
// allocating anything large) when it is set, else MemAvailable of
// /proc/meminfo; -1 when neither can be read (nothing is refused then).
// Reads a small file; allocates nothing.
int64_t availableMemory();

// True when bytes (a size asked for, may exceed 2^63 as a double) exceed
// available, a figure of availableMemory (-1: never).
inline bool exceedsAvailable(double bytes, int64_t available) {
    return available >= 0 && bytes > static_cast<double>(available);
}

}  // namespace tess
