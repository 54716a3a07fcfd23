/*
 * Maps the name of a result format to its enum value, by exact, case-sensitive comparison.
 */
#include "option_values.h"

#include <stdexcept>
#include <string>

namespace tess {

ResultFormat parseFormat(std::string_view text) {
    if (text == "text") return ResultFormat::Text;
    if (text == "npy") return ResultFormat::Npy;
    throw std::invalid_argument("expected text or npy");
}

}  // namespace tess
