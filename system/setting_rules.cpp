/*
 * Stateless checks returning a string literal the caller must not free, or nullptr.
 */
#include "setting_rules.h"

namespace tess {

const char* fileCountFault(int64_t files) {
    return files >= 1 && files <= kMaxFileCount ? nullptr : "expected a whole number from 1 to 999";
}

const char* gammaFault(double gamma) {
    // NaN and -0.0 compare false here, giving nullptr.
    return gamma < 0.0 ? "gamma must not be negative" : nullptr;
}

}  // namespace tess
