#include "format_line.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

namespace tess {
namespace {

// White space as the "C" locale's ctype classifies it: what formatted input
// skips before a number.
inline bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The end of the number that starts at p, taking exactly the characters that
// the "C" locale's num_get accumulates for a double: an optional sign, digits
// and at most one decimal point, then (only once a digit has been seen) one
// 'e' or 'E' with an optional sign, then digits. The accumulated text may
// still be no number ("-", ".", "1e", "5.e+"); the conversion decides.
const char* numberEnd(const char* p, const char* end) {
    if (p != end && (*p == '+' || *p == '-')) ++p;
    bool digit = false;
    bool point = false;
    while (p != end) {
        if (isDigit(*p)) {
            digit = true;
        } else if (*p == '.' && !point) {
            point = true;
        } else if ((*p == 'e' || *p == 'E') && digit) {
            ++p;
            if (p != end && (*p == '+' || *p == '-')) ++p;
            while (p != end && isDigit(*p)) ++p;
            return p;
        } else {
            break;
        }
        ++p;
    }
    return p;
}

// For a well-formed number that the conversion found out of range: whether
// its magnitude is at least 1 (an overflow) rather than below 1 (an underflow
// to zero). Out-of-range values lie beyond 1e308 or below 1e-323, so the
// decimal exponent of the first significant digit decides.
bool isOverflow(const char* p, const char* end) {
    if (*p == '+' || *p == '-') ++p;
    int64_t scale = 0;  // decimal exponent of the first significant digit, plus 1
    bool significant = false;
    bool point = false;
    for (; p != end && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            point = true;
        } else if (!significant) {
            if (*p != '0') {
                significant = true;
                if (!point) ++scale;
            } else if (point) {
                --scale;
            }
        } else if (!point) {
            ++scale;
        }
    }
    int64_t exponent = 0;
    if (p != end) {
        ++p;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = *p++ == '-';
        for (; p != end; ++p) {
            if (exponent < (int64_t{1} << 40)) exponent = exponent * 10 + (*p - '0');
        }
        if (negative) exponent = -exponent;
    }
    return scale + exponent > 0;
}

std::string quoted(const char* begin, const char* end) {
    constexpr std::size_t shown = 40;
    std::string text(begin, end);
    if (text.size() > shown) text = text.substr(0, shown) + "...";
    return "'" + text + "'";
}

[[noreturn]] void fail(int32_t index, const std::string& what) {
    throw LineFormatError("value " + std::to_string(index + 1) + ": " + what);
}

}  // namespace

void formatLine(double* point, int32_t count, std::string_view line) {
    const char* p = line.data();
    const char* const end = p + line.size();
    for (int32_t i = 0; i < count; ++i) {
        while (p != end && isSpace(*p)) ++p;
        if (p == end) {
            throw LineFormatError("the line holds " + std::to_string(i) + " numbers, " +
                                  std::to_string(count) + " expected");
        }
        const char* const start = p;

        // Fast path: a plain integer of at most 19 digits ends at white space
        // or at the line's end. Its exact value fits 64 bits, and converting
        // it to double rounds once, to nearest, as the decimal conversion does.
        bool negative = false;
        if (*p == '+' || *p == '-') negative = *p++ == '-';
        const char* const digits = p;
        uint64_t value = 0;
        while (p != end && isDigit(*p) && p - digits < 19) value = value * 10 + uint64_t(*p++ - '0');
        if (p != digits && (p == end || isSpace(*p))) {
            const double magnitude = static_cast<double>(value);
            point[i] = negative ? -magnitude : magnitude;
            continue;
        }

        // General path: the text that formatted input takes as one number,
        // converted as a whole. from_chars accepts no leading '+'.
        const char* const stop = numberEnd(start, end);
        if (stop != end && !isSpace(*stop)) {
            // Formatted input would take a prefix of this text and leave the
            // rest for the next value ("12abc", "1.5.3", "0x1p3"); such text
            // is no number of a descriptor line, so it is refused outright.
            const char* word = stop;
            while (word != end && !isSpace(*word)) ++word;
            fail(i, quoted(start, word) + " is not a number");
        }
        const char* from = start;
        if (from != stop && *from == '+') ++from;
        double result = 0.0;
        const std::from_chars_result r = std::from_chars(from, stop, result);
        if (r.ptr != stop || stop == from) {
            fail(i, quoted(start, stop) + " is not a number");
        }
        if (r.ec == std::errc::result_out_of_range) {
            if (isOverflow(start, stop)) fail(i, quoted(start, stop) + " is out of the double range");
            result = *start == '-' ? -0.0 : 0.0;  // underflow: formatted input gives a signed zero
        } else if (r.ec != std::errc()) {
            fail(i, quoted(start, stop) + " is not a number");
        }
        point[i] = result;
        p = stop;
    }
}

}  // namespace tess
