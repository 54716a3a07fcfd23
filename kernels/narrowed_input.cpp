#include "narrowed_input.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>

#include "byte_values.h"
#include "thread_count.h"
#include "thread_team.h"

namespace tess {
namespace {

// The fewest values a thread checks: fewer do not repay its start.
constexpr int64_t kLeastValuesEach = int64_t{1} << 18;

// The bits of a double or a float.
template <class T>
using BitsOf = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;

// Copies values[0..count) into out as bytes; returns whether every one was
// an integer 0..255 other than -0.0: whether each value has the bits of the
// byte widened back. Without a branch or an early exit: a value out of range
// (NaN too) becomes 0.5 before the conversion, which is defined only in
// range, and then fails.
template <class T>
bool narrowPlain(const T* values, int64_t count, uint8_t* out) {
    BitsOf<T> differ = 0;
    for (int64_t i = 0; i < count; ++i) {
        const T v = values[i];
        const T inRange = v >= T(0) && v <= T(255) ? v : T(0.5);
        const int32_t b = static_cast<int32_t>(inRange);
        const T back = static_cast<T>(b);
        BitsOf<T> vBits, backBits;
        std::memcpy(&vBits, &v, sizeof v);
        std::memcpy(&backBits, &back, sizeof back);
        differ |= vBits ^ backBits;
        out[i] = static_cast<uint8_t>(b);
    }
    return differ == 0;
}

// The test of narrowPlain on four floats in SSE2 (every x86-64 processor
// has it): the lanes out of range become 0.5, the conversion truncates, and
// the values must have the bits of their conversions widened back. Returns
// the four 32-bit integers; *differ gains the bits that differ.
inline __m128i narrowFour(const float* p, __m128i* differ) {
    const __m128 v = _mm_loadu_ps(p);
    const __m128 inRange =
        _mm_and_ps(_mm_cmpge_ps(v, _mm_setzero_ps()), _mm_cmple_ps(v, _mm_set1_ps(255.0f)));
    const __m128 c = _mm_or_ps(_mm_and_ps(inRange, v), _mm_andnot_ps(inRange, _mm_set1_ps(0.5f)));
    const __m128i b = _mm_cvttps_epi32(c);
    *differ = _mm_or_si128(
        *differ, _mm_xor_si128(_mm_castps_si128(v), _mm_castps_si128(_mm_cvtepi32_ps(b))));
    return b;
}

// narrowPlain for doubles: the test shared with the out-of-core cache of
// bytes (byte_values.h), then the copy, eight values a step in SSE2 (the
// chunk is still in the cache; the compiler leaves the plain loop scalar).
bool narrowChunk(const double* values, int64_t count, uint8_t* out) {
    if (!holdsBytes(values, count)) return false;
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i b01 = _mm_cvttpd_epi32(_mm_loadu_pd(values + i));
        const __m128i b23 = _mm_cvttpd_epi32(_mm_loadu_pd(values + i + 2));
        const __m128i b45 = _mm_cvttpd_epi32(_mm_loadu_pd(values + i + 4));
        const __m128i b67 = _mm_cvttpd_epi32(_mm_loadu_pd(values + i + 6));
        const __m128i lo = _mm_unpacklo_epi64(b01, b23), hi = _mm_unpacklo_epi64(b45, b67);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    for (; i < count; ++i) out[i] = static_cast<uint8_t>(values[i]);
    return true;
}

// narrowPlain for floats, sixteen a step in SSE2, the rest plain.
bool narrowChunk(const float* values, int64_t count, uint8_t* out) {
    __m128i differ = _mm_setzero_si128();
    int64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i b0 = narrowFour(values + i, &differ);
        const __m128i b1 = narrowFour(values + i + 4, &differ);
        const __m128i b2 = narrowFour(values + i + 8, &differ);
        const __m128i b3 = narrowFour(values + i + 12, &differ);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(b0, b1), _mm_packs_epi32(b2, b3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    const bool ok = _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
    return narrowPlain(values + i, count - i, out + i) && ok;
}

template <class T>
NarrowedBytes narrow(const T* values, int64_t count) {
    if (count <= 0) return {};
    // The first chunk on the calling thread, before any allocation of the
    // whole: data that is not bytes usually shows it at once.
    const int64_t first = std::min(count, kNarrowChunk);
    uint8_t head[kNarrowChunk];
    if (!narrowChunk(values, first, head)) return {};
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[static_cast<size_t>(count)]);
    if (!bytes) return {};
    std::copy(head, head + first, bytes.get());
    const int64_t tasks = (count - first + kNarrowChunk - 1) / kNarrowChunk;
    if (tasks == 0) return NarrowedBytes(std::move(bytes));
    std::atomic<bool> failed{false};
    forEachDynamic(teamSize(count - first, kLeastValuesEach), tasks, [&](int64_t t) {
        if (failed.load(std::memory_order_relaxed)) return;
        const int64_t begin = first + t * kNarrowChunk;
        const int64_t n = std::min(kNarrowChunk, count - begin);
        if (!narrowChunk(values + begin, n, bytes.get() + begin))
            failed.store(true, std::memory_order_relaxed);
    });
    if (failed.load()) return {};
    return NarrowedBytes(std::move(bytes));
}

}  // namespace

namespace detail {
__attribute__((weak)) bool narrowWheneverBytes() {
    return false;
}
}  // namespace detail

NarrowedBytes narrowToBytes(const double* values, int64_t count) {
    return narrow(values, count);
}
NarrowedBytes narrowToBytes(const float* values, int64_t count) {
    return narrow(values, count);
}

}  // namespace tess
