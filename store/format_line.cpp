#include "format_line.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <emmintrin.h>

#include "printable_text.h"
#define TESS_INTEGER_WINDOWS 1
#endif

namespace tess {
namespace {

// White space as the "C" locale's ctype classifies it: what formatted input
// skips before a number.
inline bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool isDigit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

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

// The token between quotes, its first 40 bytes at most (then "..."), with
// control bytes and bytes above 126 as \xNN so that they cannot act on a
// terminal or cut the message.
std::string quoted(const char* begin, const char* end) {
    constexpr std::ptrdiff_t shown = 40;
    const bool cut = end - begin > shown;
    if (cut) end = begin + shown;
    return "'" + printable(std::string_view(begin, static_cast<size_t>(end - begin)), true) +
           (cut ? "...'" : "'");
}

[[noreturn]] void fail(int32_t index, const std::string& what) {
    throw LineFormatError("value " + std::to_string(index + 1) + ": " + what);
}

// Reads value i from p on: skips white space, then takes one number (as
// described at formatLine) and leaves p just after it. Throws as formatLine.
void readValue(double* point, int32_t count, int32_t i, const char*& p, const char* end) {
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
        return;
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

#ifdef TESS_INTEGER_WINDOWS
// Plain integers a window at a time. A window is 64 bytes with 8 more
// readable after them; its bytes are classified at once (white space,
// digit), and every token of the window (a run of bytes that are not white
// space) of the form [+-]?[0-9]{1,7} is converted without a branch on its
// length. Such a token is exactly an integer below 10^7, so its double is the
// one the decimal conversion gives. The positions of the tokens come from the
// masks, so one token's conversion does not wait for the previous one's.

constexpr int kWindow = 64;
constexpr int kWindowRead = kWindow + 8;

struct ByteClasses {
    uint64_t space;  // bit j: w[j] is white space
    uint64_t digit;  // bit j: w[j] is '0'..'9'
};

inline ByteClasses classify(const char* w) {
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i four = _mm_set1_epi8(4);
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    ByteClasses c{0, 0};
    for (int k = 0; k < kWindow / 16; ++k) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * k));
        // \t..\r are the bytes b with b - '\t' at most 4 (unsigned).
        const __m128i t = _mm_sub_epi8(b, tab);
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(t, four), t);
        const __m128i space = _mm_or_si128(control, _mm_cmpeq_epi8(b, blank));
        const __m128i d = _mm_sub_epi8(b, zero);
        const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
        c.space |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(space)))
                   << (16 * k);
        c.digit |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(digit)))
                   << (16 * k);
    }
    return c;
}

// The value of the len (1..7) digits at q, read as one 64-bit word.
inline uint64_t digitsValue(const char* q, int len) {
    uint64_t word;
    std::memcpy(&word, q, sizeof word);
    // The digits as 0..9, moved to the top bytes (the first, most
    // significant, lowest), zeros below; then combined pairwise: 8 digits
    // to 4 numbers of 0..99, to 2 of 0..9999, to one.
    uint64_t v = (word ^ 0x3030303030303030ull) << (8 * (8 - len));
    v = (v * 10) + (v >> 8);
    v = (((v & 0x000000ff000000ffull) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000ff000000ffull) * (1 + (10000ull << 32)))) >>
        32;
    return v;
}

// Takes the tokens of the window w (white space assumed before w[0]) into
// point[i], point[i + 1], ... while they are plain integers and i < count.
// Returns the offset of the first token not taken, or kWindow when every
// token of the window was taken (the window then ends in white space);
// refused is set when that token is no plain integer (rather than running
// past the window).
inline int takeWindow(const char* w, double* point, int32_t count, int32_t& i, bool& refused) {
    const ByteClasses c = classify(w);
    uint64_t starts = ~c.space & ((c.space << 1) | 1);
    refused = false;
    if ((~c.space & ~c.digit) == 0) {
        // Only digits and white space: each token is a run of digits, from
        // a bit of starts to the matching bit of ends (the white space byte
        // after it).
        uint64_t ends = c.space & ~(c.space << 1 | 1);
        while (starts != 0) {
            const int s = __builtin_ctzll(starts);
            if (i == count || ends == 0) return s;  // done, or the token runs past the window
            const int len = __builtin_ctzll(ends) - s;
            if (len > 7) {
                refused = true;
                return s;
            }
            point[i++] = static_cast<double>(digitsValue(w + s, len));
            starts &= starts - 1;
            ends &= ends - 1;
        }
        return kWindow;
    }
    while (starts != 0) {
        const int s = __builtin_ctzll(starts);
        const uint64_t after = c.space >> s;
        if (i == count || after == 0) return s;  // done, or the token runs past the window
        const int len = __builtin_ctzll(after);
        const char first = w[s];
        const int sign = first == '-' || first == '+';
        const int n = len - sign;
        const uint64_t want = (uint64_t{1} << (n & 63)) - 1;
        if (n < 1 || n > 7 || ((c.digit >> (s + sign)) & want) != want) {
            refused = true;
            return s;
        }
        const double magnitude = static_cast<double>(digitsValue(w + s + sign, n));
        point[i++] = first == '-' ? -magnitude : magnitude;
        starts &= starts - 1;
    }
    return kWindow;
}

// Takes values from p on while they are plain integers, window by window,
// leaving p at the first value not taken (or at the line's end). p must
// stand at the line's start or just after white space or a number. Windows
// near the line's end are read from a copy padded with spaces, which stand
// for the end of the line.
void takeIntegers(double* point, int32_t count, int32_t& i, const char*& p, const char* end) {
    char padded[kWindowRead];
    while (i < count && p != end) {
        const std::size_t left = static_cast<std::size_t>(end - p);
        const char* w = p;
        if (left < static_cast<std::size_t>(kWindowRead)) {
            std::memcpy(padded, p, left);
            std::memset(padded + left, ' ', sizeof padded - left);
            w = padded;
        }
        bool refused;
        const int used = takeWindow(w, point, count, i, refused);
        p = static_cast<std::size_t>(used) >= left ? end : p + used;
        // A refused token, or one too long for any window, goes to readValue.
        if (refused || used == 0) return;
    }
}
#endif

}  // namespace

void formatLine(double* point, int32_t count, std::string_view line) {
    const char* p = line.data();
    const char* const end = p + line.size();
    int32_t i = 0;
    while (i < count) {
#ifdef TESS_INTEGER_WINDOWS
        takeIntegers(point, count, i, p, end);
        if (i == count) break;
#endif
        readValue(point, count, i, p, end);
        ++i;
    }
}

void formatLineLastOptional(double* point, int32_t count, std::string_view line) {
    // Where the numbers end when the line holds exactly count - 1 tokens.
    std::size_t p = 0;
    int32_t tokens = 0;
    for (;;) {
        while (p < line.size() && isSpace(line[p])) ++p;
        if (p == line.size() || tokens == count) break;
        while (p < line.size() && !isSpace(line[p])) ++p;
        ++tokens;
    }
    if (count < 2 || tokens != count - 1) return formatLine(point, count, line);
    formatLine(point, count - 1, line);
    point[count - 1] = 0.0;
}

}  // namespace tess
