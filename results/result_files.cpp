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

// 10^0 .. 10^22, each exactly a double.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 10^k for k = -kGuessPow10Offset .. 55, the doubles nearest them: the
// guess of a value's decimal exponent (sixDigits).
constexpr int kGuessPow10Offset = 45;
constexpr double kGuessPow10[] = {
    1e-45, 1e-44, 1e-43, 1e-42, 1e-41, 1e-40, 1e-39, 1e-38, 1e-37, 1e-36, 1e-35, 1e-34, 1e-33,
    1e-32, 1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20,
    1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9,  1e-8,  1e-7,
    1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,
    1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,
    1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27,  1e28,  1e29,  1e30,  1e31,  1e32,
    1e33,  1e34,  1e35,  1e36,  1e37,  1e38,  1e39,  1e40,  1e41,  1e42,  1e43,  1e44,  1e45,
    1e46,  1e47,  1e48,  1e49,  1e50,  1e51,  1e52,  1e53,  1e54,  1e55,
};

// The rounding of a (positive, finite) to 6 significant digits, as digits
// N (100000..999999) and the decimal exponent X of the rounded value, so
// that it is N x 10^(X - 5). Decided from the product or quotient
// p = a x 10^(5 - X) by exact powers of 10 (10^22 at most): with one
// rounding, the halves between integers below 2^52 being doubles themselves,
// rounding the exact product to p cannot carry it across one; with two, p
// lies within 2.3e-9 of the exact product. So unless p lies within 4e-9 of a
// half (an exact tie, or a product too close to one), p and the exact
// product round to the same integer. Returns false for those and for a too
// far from 1 (beyond 10^+-39 or so), which the library then converts.
bool sixDigits(double a, uint32_t& N, int& X) {
    uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int e2 = static_cast<int>(bits >> 52) - 1023;  // a lies in [2^e2, 2^(e2+1))
    if (e2 < -140 || e2 > 170) return false;
    // floor(e2 x log10(2)) (exact for |e2| < 1650) is the exponent of a or
    // 1 below it; the comparison with the next power of 10 (the double
    // nearest it) guesses which, and a wrong guess costs one more attempt.
    int x = (e2 * 78913) >> 18;
    x += a >= kGuessPow10[x + 1 + kGuessPow10Offset];
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int k = 5 - x;
        if (k > 44 || k < -44) return false;
        // Beyond 10^22 in two steps, each rounded: p then lies within 2.3e-9
        // of the exact product, inside the margin.
        double p;
        if (k > 22)
            p = (a * kPow10[22]) * kPow10[k - 22];
        else if (k >= 0)
            p = a * kPow10[k];
        else if (k >= -22)
            p = a / kPow10[-k];
        else
            p = (a / kPow10[22]) / kPow10[-k - 22];
        // p is positive and below 10^7: truncation is its floor.
        const double whole = static_cast<double>(static_cast<int64_t>(p));
        const double frac = p - whole;  // exact
        if (std::fabs(frac - 0.5) < 4e-9) return false;
        const double n = frac > 0.5 ? whole + 1.0 : whole;
        if (n == 1e6) {  // rounded up to the next power of 10
            N = 100000;
            X = x + 1;
            return true;
        }
        if (n > 1e6) {
            ++x;
        } else if (n < 1e5) {
            --x;
        } else {
            N = static_cast<uint32_t>(n);
            X = x;
            return true;
        }
    }
    return false;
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

// The 8 bytes of `word` at out, its lowest byte first.
inline __attribute__((always_inline)) void storeWord(char* out, uint64_t word) {
    std::memcpy(out, &word, sizeof word);
}

// v as C's "%g" writes it, into out; returns the end. The words stored may
// reach 16 bytes past out, beyond the text's end (kValueRoom leaves room).
// The six digits are made at once in the bytes of a word and stored a word
// at a time, so that a value costs few branches whatever its form.
char* formatGeneral(char* out, double v) {
    if (v == 0.0) {
        if (std::signbit(v)) *out++ = '-';
        *out++ = '0';
        return out;
    }
    uint32_t N;
    int X;
    if (!std::isfinite(v) || !sixDigits(std::fabs(v), N, X)) {
        // General format with precision 6 is defined as printf's %g; -0, the
        // infinities and NaNs come out as %g writes them too.
        return std::to_chars(out, out + kValueRoom, v, std::chars_format::general, 6).ptr;
    }
    *out = '-';
    out += v < 0.0;
    // The digits d0..d5 of N in bytes 0..5 (N >= 10^5: d0 is not 0), and
    // how many are kept: trailing zeros are dropped.
    const uint64_t digits = eightDigits(N) >> 16;
    const int kept = 8 - (__builtin_clzll(digits) >> 3);
    const uint64_t text = digits + 0x0000303030303030ull;
    if (X >= 0 && X < 6) {
        const int whole = X + 1;  // digits before the point
        storeWord(out, text);
        if (kept <= whole) return out + whole;
        out[whole] = '.';
        storeWord(out + whole + 1, text >> (8 * whole));
        return out + kept + 1;
    }
    if (X < 0 && X >= -4) {
        storeWord(out, 0x3030303030302e30ull);  // "0.000000"
        out += 1 - X;                           // past "0." and -X - 1 zeros
        storeWord(out, text);
        return out + kept;
    }
    // d0, then . and the other digits kept, then e, the exponent's sign and
    // at least two digits.
    storeWord(out, text);
    out[1] = '.';
    storeWord(out + 2, text >> 8);
    out += kept > 1 ? kept + 1 : 1;
    const int e = X < 0 ? -X : X;
    out[0] = 'e';
    out[1] = X < 0 ? '-' : '+';
    out += 2;
    if (e >= 100) *out++ = static_cast<char>('0' + e / 100);
    out[0] = static_cast<char>('0' + e / 10 % 10);
    out[1] = static_cast<char>('0' + e % 10);
    return out + 2;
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

char* formatValue(char* out, double v) {
    return formatGeneral(out, v);
}
char* formatValue(char* out, int32_t v) {
    return formatDecimal(out, v);
}

}  // namespace

void appendGeneral(std::string& out, double v) {
    char text[kValueRoom];
    out.append(text, formatGeneral(text, v));
}

void appendDecimal(std::string& out, int64_t v) {
    char text[kValueRoom];
    out.append(text, formatDecimal(text, v));
}

ResultText::ResultText(AtomicFile& file) : file_(file), buffer_(new char[kBlock + kValueRoom]) {}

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
        for (size_t i = 0; i < s.count; ++i) {
            p = formatValue(p, s.values[i]);
            *p++ = ' ';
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
            for (const T* v = spans[s].values + (at - starts[s]); at < stop; ++at) {
                p = formatValue(p, *v++);
                *p++ = ' ';
            }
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
