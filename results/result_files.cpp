#include "result_files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "thread_count.h"
#include "thread_team.h"

namespace tess {
namespace {

constexpr size_t kBlock = size_t{1} << 18;  // 256 KB a write
// Room for one value of any kind (the longest %g text is 13 bytes, the
// longest int64_t 20) and the space after it.
constexpr size_t kValueRoom = 32;
// Values formatted on several threads: chunks of kChunkValues, a thread
// taking at least kLeastValuesEach of them, 2 chunks a thread in each round
// of formatting before they are written in order.
constexpr size_t kChunkValues = size_t{1} << 14;
constexpr int64_t kLeastValuesEach = int64_t{1} << 16;
constexpr size_t kChunksEachRound = 2;

// The doubles nearest 10^k for k = kPow10Low .. 308.
constexpr int kPow10Low = -303;
constexpr int kPow10Count = 308 - kPow10Low + 1;
constexpr double kPow10[kPow10Count] = {
    1e-303, 1e-302, 1e-301, 1e-300, 1e-299, 1e-298, 1e-297, 1e-296, 1e-295, 1e-294, 1e-293, 1e-292,
    1e-291, 1e-290, 1e-289, 1e-288, 1e-287, 1e-286, 1e-285, 1e-284, 1e-283, 1e-282, 1e-281, 1e-280,
    1e-279, 1e-278, 1e-277, 1e-276, 1e-275, 1e-274, 1e-273, 1e-272, 1e-271, 1e-270, 1e-269, 1e-268,
    1e-267, 1e-266, 1e-265, 1e-264, 1e-263, 1e-262, 1e-261, 1e-260, 1e-259, 1e-258, 1e-257, 1e-256,
    1e-255, 1e-254, 1e-253, 1e-252, 1e-251, 1e-250, 1e-249, 1e-248, 1e-247, 1e-246, 1e-245, 1e-244,
    1e-243, 1e-242, 1e-241, 1e-240, 1e-239, 1e-238, 1e-237, 1e-236, 1e-235, 1e-234, 1e-233, 1e-232,
    1e-231, 1e-230, 1e-229, 1e-228, 1e-227, 1e-226, 1e-225, 1e-224, 1e-223, 1e-222, 1e-221, 1e-220,
    1e-219, 1e-218, 1e-217, 1e-216, 1e-215, 1e-214, 1e-213, 1e-212, 1e-211, 1e-210, 1e-209, 1e-208,
    1e-207, 1e-206, 1e-205, 1e-204, 1e-203, 1e-202, 1e-201, 1e-200, 1e-199, 1e-198, 1e-197, 1e-196,
    1e-195, 1e-194, 1e-193, 1e-192, 1e-191, 1e-190, 1e-189, 1e-188, 1e-187, 1e-186, 1e-185, 1e-184,
    1e-183, 1e-182, 1e-181, 1e-180, 1e-179, 1e-178, 1e-177, 1e-176, 1e-175, 1e-174, 1e-173, 1e-172,
    1e-171, 1e-170, 1e-169, 1e-168, 1e-167, 1e-166, 1e-165, 1e-164, 1e-163, 1e-162, 1e-161, 1e-160,
    1e-159, 1e-158, 1e-157, 1e-156, 1e-155, 1e-154, 1e-153, 1e-152, 1e-151, 1e-150, 1e-149, 1e-148,
    1e-147, 1e-146, 1e-145, 1e-144, 1e-143, 1e-142, 1e-141, 1e-140, 1e-139, 1e-138, 1e-137, 1e-136,
    1e-135, 1e-134, 1e-133, 1e-132, 1e-131, 1e-130, 1e-129, 1e-128, 1e-127, 1e-126, 1e-125, 1e-124,
    1e-123, 1e-122, 1e-121, 1e-120, 1e-119, 1e-118, 1e-117, 1e-116, 1e-115, 1e-114, 1e-113, 1e-112,
    1e-111, 1e-110, 1e-109, 1e-108, 1e-107, 1e-106, 1e-105, 1e-104, 1e-103, 1e-102, 1e-101, 1e-100,
    1e-99,  1e-98,  1e-97,  1e-96,  1e-95,  1e-94,  1e-93,  1e-92,  1e-91,  1e-90,  1e-89,  1e-88,
    1e-87,  1e-86,  1e-85,  1e-84,  1e-83,  1e-82,  1e-81,  1e-80,  1e-79,  1e-78,  1e-77,  1e-76,
    1e-75,  1e-74,  1e-73,  1e-72,  1e-71,  1e-70,  1e-69,  1e-68,  1e-67,  1e-66,  1e-65,  1e-64,
    1e-63,  1e-62,  1e-61,  1e-60,  1e-59,  1e-58,  1e-57,  1e-56,  1e-55,  1e-54,  1e-53,  1e-52,
    1e-51,  1e-50,  1e-49,  1e-48,  1e-47,  1e-46,  1e-45,  1e-44,  1e-43,  1e-42,  1e-41,  1e-40,
    1e-39,  1e-38,  1e-37,  1e-36,  1e-35,  1e-34,  1e-33,  1e-32,  1e-31,  1e-30,  1e-29,  1e-28,
    1e-27,  1e-26,  1e-25,  1e-24,  1e-23,  1e-22,  1e-21,  1e-20,  1e-19,  1e-18,  1e-17,  1e-16,
    1e-15,  1e-14,  1e-13,  1e-12,  1e-11,  1e-10,  1e-9,   1e-8,   1e-7,   1e-6,   1e-5,   1e-4,
    1e-3,   1e-2,   1e-1,   1e0,    1e1,    1e2,    1e3,    1e4,    1e5,    1e6,    1e7,    1e8,
    1e9,    1e10,   1e11,   1e12,   1e13,   1e14,   1e15,   1e16,   1e17,   1e18,   1e19,   1e20,
    1e21,   1e22,   1e23,   1e24,   1e25,   1e26,   1e27,   1e28,   1e29,   1e30,   1e31,   1e32,
    1e33,   1e34,   1e35,   1e36,   1e37,   1e38,   1e39,   1e40,   1e41,   1e42,   1e43,   1e44,
    1e45,   1e46,   1e47,   1e48,   1e49,   1e50,   1e51,   1e52,   1e53,   1e54,   1e55,   1e56,
    1e57,   1e58,   1e59,   1e60,   1e61,   1e62,   1e63,   1e64,   1e65,   1e66,   1e67,   1e68,
    1e69,   1e70,   1e71,   1e72,   1e73,   1e74,   1e75,   1e76,   1e77,   1e78,   1e79,   1e80,
    1e81,   1e82,   1e83,   1e84,   1e85,   1e86,   1e87,   1e88,   1e89,   1e90,   1e91,   1e92,
    1e93,   1e94,   1e95,   1e96,   1e97,   1e98,   1e99,   1e100,  1e101,  1e102,  1e103,  1e104,
    1e105,  1e106,  1e107,  1e108,  1e109,  1e110,  1e111,  1e112,  1e113,  1e114,  1e115,  1e116,
    1e117,  1e118,  1e119,  1e120,  1e121,  1e122,  1e123,  1e124,  1e125,  1e126,  1e127,  1e128,
    1e129,  1e130,  1e131,  1e132,  1e133,  1e134,  1e135,  1e136,  1e137,  1e138,  1e139,  1e140,
    1e141,  1e142,  1e143,  1e144,  1e145,  1e146,  1e147,  1e148,  1e149,  1e150,  1e151,  1e152,
    1e153,  1e154,  1e155,  1e156,  1e157,  1e158,  1e159,  1e160,  1e161,  1e162,  1e163,  1e164,
    1e165,  1e166,  1e167,  1e168,  1e169,  1e170,  1e171,  1e172,  1e173,  1e174,  1e175,  1e176,
    1e177,  1e178,  1e179,  1e180,  1e181,  1e182,  1e183,  1e184,  1e185,  1e186,  1e187,  1e188,
    1e189,  1e190,  1e191,  1e192,  1e193,  1e194,  1e195,  1e196,  1e197,  1e198,  1e199,  1e200,
    1e201,  1e202,  1e203,  1e204,  1e205,  1e206,  1e207,  1e208,  1e209,  1e210,  1e211,  1e212,
    1e213,  1e214,  1e215,  1e216,  1e217,  1e218,  1e219,  1e220,  1e221,  1e222,  1e223,  1e224,
    1e225,  1e226,  1e227,  1e228,  1e229,  1e230,  1e231,  1e232,  1e233,  1e234,  1e235,  1e236,
    1e237,  1e238,  1e239,  1e240,  1e241,  1e242,  1e243,  1e244,  1e245,  1e246,  1e247,  1e248,
    1e249,  1e250,  1e251,  1e252,  1e253,  1e254,  1e255,  1e256,  1e257,  1e258,  1e259,  1e260,
    1e261,  1e262,  1e263,  1e264,  1e265,  1e266,  1e267,  1e268,  1e269,  1e270,  1e271,  1e272,
    1e273,  1e274,  1e275,  1e276,  1e277,  1e278,  1e279,  1e280,  1e281,  1e282,  1e283,  1e284,
    1e285,  1e286,  1e287,  1e288,  1e289,  1e290,  1e291,  1e292,  1e293,  1e294,  1e295,  1e296,
    1e297,  1e298,  1e299,  1e300,  1e301,  1e302,  1e303,  1e304,  1e305,  1e306,  1e307,  1e308,
};

// The text of a value around its six digits, for each decimal exponent X
// of the rounded value (index X - kPow10Low): fixed with X + 1 digits before
// the point for X in [0, 6), "0." and -X - 1 zeros before the digits for X
// in [-4, 0) ("small"), else one digit before the point and a suffix
// e-XX, e+XX or e+XXX.
struct GeneralForm {
    uint64_t suffix;       // the exponent's text, its first byte lowest; 0 if fixed
    uint8_t suffixLength;  // 0, 4 or 5
    uint8_t point;         // digits before the point (0 if small)
    uint8_t lead;          // bytes of "0.000" before the digits, less 1 (small), else 0
    uint8_t secondAt;      // where the second word goes: after "0.000" or at the point
    int8_t small;          // -1 if small, else 0: a mask once widened
};

struct GeneralForms {
    GeneralForm at[kPow10Count];
};

constexpr GeneralForms makeGeneralForms() {
    GeneralForms forms{};
    for (int i = 0; i < kPow10Count; ++i) {
        const int X = i + kPow10Low;
        GeneralForm& f = forms.at[i];
        if (X >= -4 && X < 0) {
            f.lead = static_cast<uint8_t>(-X);
            f.secondAt = static_cast<uint8_t>(1 - X);
            f.small = -1;
        } else if (X >= 0 && X < 6) {
            f.point = f.secondAt = static_cast<uint8_t>(X + 1);
        } else {
            f.point = f.secondAt = 1;
            const int e = X < 0 ? -X : X;
            int length = 0;
            auto put = [&](int c) { f.suffix |= static_cast<uint64_t>(c) << (8 * length++); };
            put('e');
            put(X < 0 ? '-' : '+');
            if (e >= 100) put('0' + e / 100);
            put('0' + e / 10 % 10);
            put('0' + e % 10);
            f.suffixLength = static_cast<uint8_t>(length);
        }
    }
    return forms;
}

constexpr GeneralForms kGeneralForms = makeGeneralForms();

// "00" .. "99", the first digit in the low byte.
struct DigitPairs {
    uint16_t text[100];
};

constexpr DigitPairs makeDigitPairs() {
    DigitPairs pairs{};
    for (int i = 0; i < 100; ++i)
        pairs.text[i] = static_cast<uint16_t>(('0' + i / 10) | (('0' + i % 10) << 8));
    return pairs;
}

constexpr DigitPairs kDigitPairs = makeDigitPairs();

using Doubles2 = double __attribute__((vector_size(16)));
using Words2 = uint64_t __attribute__((vector_size(16)));

inline uint64_t bitsOf(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

inline double doubleOf(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// What roundSix returns for a value it cannot prove.
constexpr uint64_t kUnproven = ~uint64_t{0};

// The rounding of v to 6 significant digits, as N | F << 32 | S << 48 with
// N its digits (100000..999999), F the index in kGeneralForms of
// its decimal exponent X (so that the rounded |v| is N x 10^(X - 5)) and S
// its sign bit; or kUnproven for +-0, the infinities, NaNs, subnormals,
// values below 2^-1000 and those too near a tie.
//
// Why it is exact: with x0 = floor(e2 log10 2), e2 the binary exponent, |v|
// x 10^-x0 lies in [1, 20), and the lanes hold p_k = |v| x P_k for k = 5 - x0
// and 4 - x0, P_k the double nearest 10^k (10^307 .. 10^-303, all normal).
// Two roundings, each within 2^-53 relative, put p_k within 2.3e-10 of the
// exact E_k = |v| x 10^k while E_k < 10^6. p_k + 2^52 holds the integer
// nearest p_k in its low 52 bits (p_k < 2^52) and d_k = p_k minus that
// integer exactly; unless |d_k| > 0.5 - 4e-9 (within 4e-9 of a half: an
// exact tie, or too near one to tell), E_k rounds to the same integer n_k.
// The lane with k = 5 - x0 is taken unless n_k >= 10^6 (then the other).
// Whichever lane: the n taken is accepted only in [10^5, 10^6), and then it
// is the %g rounding with X = 5 - k, because E_k >= 10^5 - 0.5 then and
// either E_k >= 10^5 (the exponent of |v| is X) or E_k lies in [10^5 - 0.5,
// 10^5) and |v| x 10^(k + 1) rounds up to 10^6, the same text. So the choice
// of lane only decides how often this falls back, never what it writes.
// The comparisons are arithmetic (shifts of differences), not flags: a
// setcc into a byte register would carry a false dependency from one value
// to the next.
inline uint64_t roundSix(double v) {
    const uint64_t bits = bitsOf(v);
    const uint64_t magnitude = bits & ~(uint64_t{1} << 63);
    const int biased = static_cast<int>(magnitude >> 52);  // binary exponent + 1023
    if (static_cast<unsigned>(biased - 23) > 2046u - 23u) return kUnproven;
    const double a = doubleOf(magnitude);
    const int x0 = ((biased - 1023) * 78913) >> 18;  // exact for |e2| < 1650
    Doubles2 scale;                                  // {P_(4 - x0), P_(5 - x0)}
    std::memcpy(&scale, &kPow10[4 - x0 - kPow10Low], sizeof scale);
    const Doubles2 p = Doubles2{a, a} * scale;
    const Doubles2 shift = {0x1p52, 0x1p52};
    const Doubles2 rounded = p + shift;
    const Words2 d = reinterpret_cast<Words2>(p - (rounded - shift)) & ~(uint64_t{1} << 63);
    const uint64_t nearHalf = bitsOf(0.5 - 4e-9);
    if (((nearHalf - d[0]) | (nearHalf - d[1])) >> 63) return kUnproven;
    const Words2 integers = reinterpret_cast<Words2>(rounded) & ((uint64_t{1} << 52) - 1);
    const uint64_t up = (999999 - integers[1]) >> 63;  // n_(5 - x0) >= 10^6
    const uint64_t n = integers[1] ^ ((integers[1] ^ integers[0]) & (0 - up));
    if (n - 100000 >= 900000) return kUnproven;
    const uint64_t form = static_cast<uint64_t>(x0 - kPow10Low) + up;
    return n | form << 32 | (bits >> 63) << 48;
}

// The six digits of n < 10^6, leading zeros included, in bytes 0..5 of a
// word (the first lowest): n x ceil(2^32 / 10^4) holds n / 10^4 above bit
// 32 and a fraction below that two multiplications by 100 turn into the
// next pairs (exact for every n < 10^6: tested on all of them).
inline uint64_t sixDigitText(uint32_t n) {
    const uint64_t first = uint64_t{n} * 429497;
    const uint64_t second = (first & 0xffffffff) * 100;
    const uint64_t third = (second & 0xffffffff) * 100;
    return uint64_t{kDigitPairs.text[first >> 32]} |
           uint64_t{kDigitPairs.text[second >> 32]} << 16 |
           uint64_t{kDigitPairs.text[third >> 32]} << 32;
}

// The 8 bytes of `word` at out, its lowest byte first.
inline __attribute__((always_inline)) void storeWord(char* out, uint64_t word) {
    std::memcpy(out, &word, sizeof word);
}

// The text of a rounding (roundSix, not kUnproven) at out; returns the end.
// Three words, the later overwriting the earlier: the digits (or "0.000000"
// if small), then from the point (or after "0.000") on the rest, then the
// suffix, whatever the form, so that no branch depends on the value. They
// reach 20 bytes past out, beyond the text's end (kValueRoom leaves room).
inline char* writeRounded(char* out, uint64_t rounded) {
    const GeneralForm& f = kGeneralForms.at[(rounded >> 32) & 0xffff];
    *out = '-';
    out += rounded >> 48;
    const uint64_t text = sixDigitText(static_cast<uint32_t>(rounded));
    // Digits kept: up to the last that is not 0 (the first, for 0).
    const int64_t kept = 8 - (__builtin_clzll((text ^ 0x303030303030ull) | 1) >> 3);
    const uint64_t small = static_cast<uint64_t>(static_cast<int64_t>(f.small));
    const int64_t point = f.point;
    const uint64_t fromPoint = ((text >> (8 * point)) << 8) | '.';
    storeWord(out, (0x3030303030302e30ull & small) | (text & ~small));  // "0.000000"
    storeWord(out + f.secondAt, (text & small) | (fromPoint & ~small));
    // The point is written only if digits follow it.
    const int64_t beyondPoint = static_cast<int64_t>(static_cast<uint64_t>(point - kept) >> 63);
    const int64_t body = std::max<int64_t>(kept + f.lead + beyondPoint, point);
    storeWord(out + body, f.suffix);
    return out + body + f.suffixLength;
}

// What roundSix cannot prove, by the library (general format with precision
// 6 is defined as printf's %g; the infinities and NaNs come out as %g writes
// them too). Kept out of line, away from the loops.
__attribute__((noinline)) char* formatGeneralByLibrary(char* out, double v) {
    return std::to_chars(out, out + kValueRoom, v, std::chars_format::general, 6).ptr;
}

// +0 or -0 (v) at out, "0" or "-0"; returns the end. Stores reach 9 bytes
// past out.
inline char* writeZero(char* out, double v) {
    *out = '-';
    out += bitsOf(v) >> 63;
    storeWord(out, '0');
    return out + 1;
}

// v as C's "%g" writes it, into out; returns the end. Stores reach 20 bytes
// past out.
inline char* formatGeneral(char* out, double v) {
    if ((bitsOf(v) << 1) == 0) return writeZero(out, v);
    const uint64_t rounded = roundSix(v);
    if (rounded == kUnproven) return formatGeneralByLibrary(out, v);
    return writeRounded(out, rounded);
}

// Values formatted by runs of kRun: the roundings of a run first, then their
// texts, so that the roundings, which do not depend on where the text goes,
// overlap one another instead of waiting behind each value's text. A run of
// +0 only (the columns of a factor past its rank) is written at once.
constexpr size_t kRun = 16;

// values[0..count-1] at out, each followed by a space; returns the end.
// Needs room for kValueRoom bytes a value.
char* formatGeneralRun(char* out, const double* values, size_t count) {
    uint64_t rounded[kRun];
    for (size_t start = 0; start < count; start += kRun) {
        const size_t n = std::min(kRun, count - start);
        const double* run = values + start;
        uint64_t anyBits = 0;
        for (size_t i = 0; i < n; ++i) anyBits |= bitsOf(run[i]);
        if (anyBits == 0) {
            for (size_t i = 0; i < n; i += 4) storeWord(out + 2 * i, 0x2030203020302030ull);
            out += 2 * n;  // "0 " each
            continue;
        }
        // The roundings of the values other than +-0 (0 is no work to write).
        size_t nonzero[kRun];
        size_t k = 0;
        for (size_t i = 0; i < n; ++i) {
            nonzero[k] = i;
            k += (bitsOf(run[i]) << 1) != 0;
        }
        for (size_t j = 0; j < k; ++j) rounded[j] = roundSix(run[nonzero[j]]);
        size_t j = 0;
        for (size_t i = 0; i < n; ++i) {
            if ((bitsOf(run[i]) << 1) == 0) {
                out = writeZero(out, run[i]);
            } else {
                const uint64_t r = rounded[j++];
                out = r == kUnproven ? formatGeneralByLibrary(out, run[i]) : writeRounded(out, r);
            }
            *out++ = ' ';
        }
    }
    return out;
}

// The 8 decimal digits of v < 10^8, leading zeros included, as the bytes of
// a word, the first (most significant) lowest: 4-digit halves, then 2-digit
// quarters, then digits, each split done in every lane of the word at once
// (division by 100 as x 10486 >> 20 for values below 10^4, by 10 as x 103 >>
// 10 below 100, both exact there).
inline __attribute__((always_inline)) uint64_t eightDigits(uint32_t v) {
    const uint64_t halves = (v / 10000) | (static_cast<uint64_t>(v % 10000) << 32);
    const uint64_t hundreds = ((halves * 10486) >> 20) & ((uint64_t{0x7f} << 32) | 0x7f);
    const uint64_t quarters = ((halves - 100 * hundreds) << 16) + hundreds;
    uint64_t tens = ((quarters * 103) >> 10) & 0x000f000f000f000full;
    tens += (quarters - 10 * tens) << 8;
    return tens;
}

// The number of decimal digits of v (1 for 0): from the bit length, then
// one comparison. Cheap, so that where the next value goes does not wait for
// the digits themselves.
inline __attribute__((always_inline)) int decimalLength(uint32_t v) {
    static constexpr uint32_t kPowers[] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};
    const int t = ((32 - __builtin_clz(v | 1)) * 1233) >> 12;  // floor(log10) or 1 above it
    const int length = t + 1 - (v < kPowers[t]);
    return length > 0 ? length : 1;
}

// v in decimal into out (room for 20 bytes); returns the end. Writes 9 bytes
// for every value of magnitude below 10^8 (a sign, 8 digits of which the
// leading zeros are shifted out), the library's conversion for the others.
inline __attribute__((always_inline)) char* formatDecimal(char* out, int64_t v) {
    const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (magnitude >= 100000000) return std::to_chars(out, out + kValueRoom, v).ptr;
    *out = '-';
    out += v < 0;
    const uint32_t u = static_cast<uint32_t>(magnitude);
    const int length = decimalLength(u);
    const uint64_t text = (eightDigits(u) + 0x3030303030303030ull) >> (8 * (8 - length));
    std::memcpy(out, &text, sizeof text);
    return out + length;
}

// One value at out; returns the end (formatValues is faster for many).
inline char* formatValue(char* out, double v) {
    return formatGeneral(out, v);
}
inline char* formatValue(char* out, int32_t v) {
    return formatDecimal(out, v);
}

// values[0..count-1] at out, each followed by a space; returns the end.
// Needs room for kValueRoom bytes a value.
char* formatValues(char* out, const double* values, size_t count) {
    return formatGeneralRun(out, values, count);
}
char* formatValues(char* out, const int32_t* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        out = formatValue(out, values[i]);
        *out++ = ' ';
    }
    return out;
}

}  // namespace

void appendGeneral(std::string& out, double v) {
    char text[kValueRoom];
    out.append(text, formatGeneral(text, v));
}

char* writeGeneral(char* out, double v) {
    return formatGeneral(out, v);
}

char* writeGeneralValues(char* out, const double* values, size_t count) {
    return formatGeneralRun(out, values, count);
}

void appendDecimal(std::string& out, int64_t v) {
    char text[kValueRoom];
    out.append(text, formatDecimal(text, v));
}

ResultText::ResultText(AtomicFile& file)
    : file_(file), buffer_(new char[kBlock + kRun * kValueRoom]) {}

// The values formatted through a local position, so that where the next one
// goes is only an addition away from the previous one (the members would be
// reloaded after every character stored).
template <class T>
void ResultText::appendAll(const std::vector<ValueSpan<T>>& spans) {
    size_t count = 0;
    for (const ValueSpan<T>& s : spans) count += s.count;
    const int threads = teamSize(static_cast<int64_t>(count), kLeastValuesEach);
    if (threads > 1) {
        appendOnThreads(spans, count, threads);
        return;
    }
    char* p = buffer_.get() + used_;
    char* const full = buffer_.get() + kBlock;
    for (const ValueSpan<T>& s : spans) {
        for (size_t i = 0; i < s.count; i += kRun) {
            p = formatValues(p, s.values + i, std::min(kRun, s.count - i));
            if (p >= full) {
                used_ = static_cast<size_t>(p - buffer_.get());
                flush();
                p = buffer_.get();
            }
        }
    }
    used_ = static_cast<size_t>(p - buffer_.get());
}

// The text of each chunk made by whichever thread takes it, into a buffer
// of its own, and written in order: a round of chunks is written by one
// thread while the others format the next round (two sets of buffers), so
// the writing, which one thread does, overlaps the formatting. The file
// holds the bytes of one thread's run. A chunk is a range of positions in
// the spans' values taken one after another, so that many short spans
// (the columns of a factor) are shared out like one long one.
template <class T>
void ResultText::appendOnThreads(const std::vector<ValueSpan<T>>& spans, size_t count,
                                 int threads) {
    flush();                                          // what is queued goes first
    std::vector<size_t> starts(spans.size() + 1, 0);  // where each span begins
    for (size_t s = 0; s < spans.size(); ++s) starts[s + 1] = starts[s] + spans[s].count;
    const size_t chunks = (count + kChunkValues - 1) / kChunkValues;
    const size_t perRound = std::min(chunks, kChunksEachRound * static_cast<size_t>(threads));
    const size_t rounds = (chunks + perRound - 1) / perRound;
    std::vector<std::unique_ptr<char[]>> text(2 * perRound);
    std::vector<size_t> length(2 * perRound);
    for (auto& t : text) t.reset(new char[kChunkValues * kValueRoom]);
    auto chunksOf = [&](size_t round) {
        return round < rounds ? std::min(perRound, chunks - round * perRound) : size_t{0};
    };
    // Chunk c of round r into buffer (r % 2) * perRound + c.
    auto format = [&](size_t round, size_t c) {
        size_t at = (round * perRound + c) * kChunkValues;
        const size_t end = std::min(count, at + kChunkValues);
        const size_t slot = (round % 2) * perRound + c;
        char* const start = text[slot].get();
        char* p = start;
        // The last span that begins at or before the chunk (empty spans
        // skipped by the walk below).
        size_t s = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), at) -
                                       starts.begin()) -
                   1;
        while (at < end) {
            const size_t stop = std::min(end, starts[s + 1]);
            p = formatValues(p, spans[s].values + (at - starts[s]), stop - at);
            at = stop;
            ++s;
        }
        length[slot] = static_cast<size_t>(p - start);
    };
    std::exception_ptr failure;
    runTeam(threads, [&](const ThreadTeam& team) {
        team.forEachDynamic(static_cast<int64_t>(chunksOf(0)),
                            [&](int64_t c) { format(0, static_cast<size_t>(c)); });
        // Every thread runs every round, after a failure too (the writes are
        // skipped then): a stop decided on some threads only would leave
        // the others at a barrier.
        for (size_t round = 0; round < rounds; ++round) {
            // Item 0 writes this round; the others format the next one.
            team.forEachDynamic(static_cast<int64_t>(1 + chunksOf(round + 1)), [&](int64_t item) {
                if (item > 0) {
                    format(round + 1, static_cast<size_t>(item - 1));
                    return;
                }
                if (failure) return;  // only this item reads or sets it
                try {
                    const size_t first = (round % 2) * perRound;
                    for (size_t c = first; c < first + chunksOf(round); ++c)
                        file_.write({text[c].get(), length[c]});
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        }
    });
    if (failure) std::rethrow_exception(failure);
}

void ResultText::appendValues(const double* values, size_t count) {
    appendAll(std::vector<ValueSpan<double>>{{values, count}});
}

void ResultText::appendValues(const int32_t* values, size_t count) {
    appendAll(std::vector<ValueSpan<int32_t>>{{values, count}});
}

void ResultText::appendValues(const std::vector<ValueSpan<double>>& spans) {
    appendAll(spans);
}

void ResultText::flush() {
    file_.write({buffer_.get(), used_});
    used_ = 0;
}

ResultFile::ResultFile(std::string path) : file_(std::move(path)) {}

void ResultFile::commit() {
    text_.flush();
    file_.commit();
}

namespace {

template <class T>
void writeValues(const std::string& path, const std::vector<T>& values) {
    ResultFile file(path);
    file.appendValues(values.data(), values.size());
    file.commit();
}

}  // namespace

void writeResultFile(const std::string& path, const std::vector<int32_t>& values) {
    writeValues(path, values);
}

void writeResultFile(const std::string& path, const std::vector<double>& values) {
    writeValues(path, values);
}

}  // namespace tess
