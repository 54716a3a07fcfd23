// Memory sizes as the front ends take them (tessbatch --memory, the Python
// module's memory=).
#pragma once

#include <string_view>

#include "memory_budget.h"

namespace tess {

// Parses a memory size: a decimal number of gigabytes (10^9 bytes) with an
// optional fraction ("14", "1.5", ".25"), or such a number followed by K, M
// or G (10^3, 10^6, 10^9 bytes; lower case too). No sign, exponent, space or
// other suffix. The result holds the exact decimal value in gigabytes and the
// nearest double in bytes. Throws std::invalid_argument with the reason
// (not the text) when text is no such number or its bytes overflow a double.
MemoryBudget parseMemorySize(std::string_view text);

}  // namespace tess
