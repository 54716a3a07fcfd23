// The least rows a thread takes, as teamSize() is told by a test: a link-time
// seam. The library defines it weakly as 0 (every caller's own leastEach);
// only the test support library defines it otherwise, so that small test
// cases split among threads too. No setter ships in the library.
#pragma once

#include <cstdint>

namespace tess::detail {

// The leastEach that every teamSize() call takes instead of its own (> 0),
// or 0 for the callers' own.
int64_t leastEachOverride();

}  // namespace tess::detail
