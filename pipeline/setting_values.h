// The values of the settings that the front ends read as text (tessbatch's
// options, the Python module's arguments), read strictly: the whole text
// must be the value, with no space, sign or suffix that the type does not
// allow.
#pragma once

#include <cstdint>
#include <string_view>

#include "pivot_settings.h"

namespace tess {

// A decimal integer from minimum to 2^31 - 1 (no '+', no spaces). Throws
// std::invalid_argument "expected a whole number from MIN to 2147483647".
int32_t parseInteger(std::string_view text, int32_t minimum);

// A finite decimal number rounded once, to single precision (as the
// factorisation keeps gamma and the tolerance). NaN, infinities and values
// beyond the single-precision range throw std::invalid_argument with the
// reason.
float parseSingle(std::string_view text);

// "greedy", "random" or "accelerated"; anything else throws
// std::invalid_argument.
PivotKind parsePivotKind(std::string_view text);

// A decimal integer from 0 to 2^64 - 1 (no sign, no spaces). Throws
// std::invalid_argument "expected a whole number from 0 to 18446744073709551615".
uint64_t parseSeed(std::string_view text);

}  // namespace tess
