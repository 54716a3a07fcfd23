// Text from outside (paths, option values, file contents) made safe to show
// in a message: bytes that would act on a terminal or cut the line appear
// as \xNN.
#pragma once

#include <string>
#include <string_view>

namespace tess {

// text with every control byte (0 to 31 and 127) written as \xNN (two
// lower-case hexadecimal digits); with highBytes, bytes above 126 too (for
// tokens that are not meant to be text). Allocates the result.
std::string printable(std::string_view text, bool highBytes = false);

}  // namespace tess
