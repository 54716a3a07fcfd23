// Whether values are bytes: the test that decides whether points held as
// doubles may be held as bytes instead (the out-of-core cache of bytes, the
// in-memory calls on byte kernels). Every byte widens back to the double it
// came from, so those paths keep every bit.
#pragma once

#include <cstdint>

namespace tess {

// True when every value of values[0..count-1] is an integer from 0 to 255
// (+0.0, not -0.0; NaN and infinities are not). Reads only; allocates
// nothing.
bool holdsBytes(const double* values, int64_t count);

}  // namespace tess
