// The limits of settings that several front ends read (tessbatch's options,
// the extensions' arguments, the Python calls), each rule and its reason in
// one place so that every front end refuses the same values with the same
// words.
#pragma once

#include <cstdint>

namespace tess {

// File numbers have three digits: at most 999 descriptor files.
constexpr int64_t kMaxFileCount = 999;

// The reason a number of descriptor files is refused ("expected a whole
// number from 1 to 999"), or nullptr when it is from 1 to 999.
const char* fileCountFault(int64_t files);

// The reason a gamma is refused ("gamma must not be negative": the kernel
// would grow with the distance), or nullptr. NaN and infinities are each
// front end's own (they refuse them with their own messages).
const char* gammaFault(double gamma);

}  // namespace tess
