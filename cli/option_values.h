// The values of tessbatch's own options, read strictly (the others:
// setting_values.h, memory_size.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "batch_settings.h"
#include "setting_values.h"

namespace tess {

// "text" or "npy"; anything else throws std::invalid_argument.
ResultFormat parseFormat(std::string_view text);

}  // namespace tess
