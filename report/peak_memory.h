// The process's peak resident memory.
#pragma once

#include <cstdint>

namespace tess {

// The largest resident set of this process so far, in bytes (getrusage's
// ru_maxrss, which Linux gives in kilobytes of 1024 bytes); -1 when the
// system does not tell.
int64_t peakResidentBytes();

}  // namespace tess
