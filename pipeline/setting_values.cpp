/*
 * Turns setting text into a number or a pivot rule, or throws std::invalid_argument. The number
 * parsers hand the text to std::from_chars, which skips no spaces and ignores the locale, and take
 * the value only when parsing stopped exactly at the text's end.
 */
#include "setting_values.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tess {

int32_t parseInteger(std::string_view text, int32_t minimum) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    // "12x" parses as 12 but stops at the x, so the end test rejects it; 2147483648 fails through
    // ec.
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end || value < minimum)
        throw std::invalid_argument("expected a whole number from " + std::to_string(minimum) +
                                    " to 2147483647");
    return value;
}

float parseSingle(std::string_view text) {
    float value = 0.0f;
    const char* end = text.data() + text.size();
    // from_chars rounds the decimal text directly to the nearest float;
    // going through double first could round twice.
    const auto parsed = std::from_chars(text.data(), end, value, std::chars_format::general);
    // "1e99" gets this message; "1e99x" stops short of the end and falls to the next check.
    if (parsed.ec == std::errc::result_out_of_range && parsed.ptr == end)
        throw std::invalid_argument("out of the single-precision range");
    // from_chars accepts "inf" and "nan" without an error, hence the isfinite test.
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(value))
        throw std::invalid_argument("expected a finite decimal number");
    return value;
}

PivotKind parsePivotKind(std::string_view text) {
    PivotKind kind = PivotKind::Greedy;
    if (!pivotKindNamed(text, &kind))
        throw std::invalid_argument("expected greedy, random or accelerated");
    return kind;
}

uint64_t parseSeed(std::string_view text) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    // For an unsigned type from_chars takes no minus sign, so "-1" fails instead of wrapping to
    // 2^64 - 1.
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end)
        throw std::invalid_argument("expected a whole number from 0 to 18446744073709551615");
    return value;
}

}  // namespace tess
