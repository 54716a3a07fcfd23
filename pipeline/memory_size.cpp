/*
 * Turns a memory size given as text into a budget. The suffix is stripped first and becomes a
 * power of ten, and the rest is reduced to significant digits and a decimal exponent. Both the
 * byte count and the gigabytes text are then built from that pair, so the text stays exact even
 * where the double is rounded.
 */
#include "memory_size.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tess {
namespace {

// The power of ten in bytes of the unit a suffix names; 9 without one.
int unitPower(std::string_view& text) {
    if (text.empty()) return 9;
    int power = 0;
    switch (text.back()) {
        case 'K':
        case 'k':
            power = 3;
            break;
        case 'M':
        case 'm':
            power = 6;
            break;
        case 'G':
        case 'g':
            power = 9;
            break;
        default:
            // Any other last character stays in the text: a digit is read as part of the number, a
            // stray letter makes parseMemorySize throw.
            return 9;
    }
    text.remove_suffix(1);
    return power;
}

}  // namespace

MemoryBudget parseMemorySize(std::string_view text) {
    const int power = unitPower(text);

    // The value as digits x 10^exponent, digits without leading or trailing
    // zeros ("" for zero).
    std::string digits;
    int64_t exponent = 0;
    bool point = false;
    size_t digitCount = 0;
    for (const char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            ++digitCount;
            if (point) --exponent;
            if (c != '0' || !digits.empty()) digits += c;
        } else {
            // Zeroing the count sends a bad character, or a second point, to the same error as a
            // text without digits.
            digitCount = 0;
            break;
        }
    }
    if (digitCount == 0)
        throw std::invalid_argument(
            "expected a number of gigabytes, or a number with a K, M or G suffix");
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }

    MemoryBudget budget;
    if (digits.empty()) {
        budget.gigabytes = "0";
        budget.bytes = 0.0;
        return budget;
    }

    // The bytes, correctly rounded from the exact decimal value.
    const std::string scientific = digits + "e" + std::to_string(exponent + power);
    // For "1.50M" the digits are "15" and the exponent is -1, so "15e5" is parsed and gives
    // 1500000 bytes.
    const auto parsed =
        std::from_chars(scientific.data(), scientific.data() + scientific.size(), budget.bytes);
    if (parsed.ec != std::errc() || parsed.ptr != scientific.data() + scientific.size())
        throw std::invalid_argument("out of range");

    const int64_t gigaExponent = exponent + power - 9;
    const int64_t length = static_cast<int64_t>(digits.size());
    if (gigaExponent >= 0) {
        budget.gigabytes = digits + std::string(static_cast<size_t>(gigaExponent), '0');
    } else {
        // Number of digits before the point; below zero it counts the zeros to insert after it.
        // "1.5" gives 1, hence "1.5"; "1.50M" gives 2 - 4 = -2, hence "0.0015".
        const int64_t integerDigits = length + gigaExponent;
        budget.gigabytes =
            integerDigits > 0
                ? digits.substr(0, static_cast<size_t>(integerDigits)) + "." +
                      digits.substr(static_cast<size_t>(integerDigits))
                : "0." + std::string(static_cast<size_t>(-integerDigits), '0') + digits;
    }
    return budget;
}

}  // namespace tess
