// The memory the system can still give, so that a request it cannot hold is
// refused instead of ending the process through the out-of-memory killer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tess {

// A TESS_AVAILABLE_MEMORY that is not a whole number of bytes.
struct AvailableMemoryError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Where the figures are read; the tests point them at files of their own.
struct MemorySources {
    std::string meminfo = "/proc/meminfo";
    std::string selfCgroup = "/proc/self/cgroup";  // this process's control groups
    std::string cgroupRoot = "/sys/fs/cgroup";     // where they are mounted
};

// The bytes available now: the environment variable TESS_AVAILABLE_MEMORY
// (a whole number of bytes; set by tests to show a refusal without
// allocating anything large) when it is set, else the smallest of
// MemAvailable of /proc/meminfo and the memory limits of this process's
// control groups and their parents (cgroup v2 memory.max, v1
// memory.limit_in_bytes; "max" is no limit); -1 when none can be read
// (nothing is refused then). Reads small files; allocates only for the
// paths. Throws AvailableMemoryError "invalid value 'TEXT' for
// TESS_AVAILABLE_MEMORY: expected a whole number of bytes" when the
// variable is set to anything else (the empty text included).
int64_t availableMemory();

// availableMemory without the environment variable, from the given files.
int64_t availableMemoryFrom(const MemorySources& sources);

// True when bytes (a size asked for, may exceed 2^63 as a double) exceed
// available, a figure of availableMemory (-1: never).
inline bool exceedsAvailable(double bytes, int64_t available) {
    return available >= 0 && bytes > static_cast<double>(available);
}

// "cannot allocate the WHAT (SHAPE): B bytes needed, A bytes available"
// when bytes exceed availableMemory(), else "". The words every front end
// refuses an allocation with before it is made.
std::string memoryShortfall(const std::string& what, const std::string& shape, double bytes);

}  // namespace tess
