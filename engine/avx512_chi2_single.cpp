// AVX-512 single-precision chi-squared kernel batch. Only the functions
// marked TESS_AVX512 use AVX-512; the file is compiled for the baseline
// processor (see avx2_chi2_single.cpp).
//
// Eight points a vector, up to eight vectors at once: each lane's sum is a
// chain of add, narrow to single, widen (about 14 cycles a term), so the
// independent vectors are what keeps the divider and the conversion unit
// busy; the engine hands over 64 byte points a call (kByteBatch) so that
// all eight are in flight (two or four gave 2.3 and 2.8 G terms/s on bytes,
// eight with the unrolled transposition below 3.8). Four features of eight
// points are loaded (one 256-bit load a point) and transposed in registers.
// The zero-sum rule is a masked division: where a + b == 0.0 the quotient
// keeps (a - b)^2, the bits of a division by 1.0 (the sum is zero only for
// finite a and b).
#include "avx512_chi2_single.h"

#include <immintrin.h>

#include <cstring>

#include "avx512_target.h"
#include "exp_cutoff.h"
#include "fetch_ahead.h"

namespace tess {
namespace avx512 {
namespace {

constexpr int kLanes = 8;
constexpr int kGroups = 8;

// d = float(double(d) + q / s) per lane, q = (a - b)^2, s = a + b or 1.0
// where that sum is exactly 0.0; d holds single-precision values.
TESS_AVX512_INLINE __m512d chi2Step(__m512d d, __m512d a, __m512d b) {
    const __m512d diff = _mm512_sub_pd(a, b);
    const __m512d q = _mm512_mul_pd(diff, diff);
    const __m512d sum = _mm512_add_pd(a, b);
    const __mmask8 divide = _mm512_cmp_pd_mask(sum, _mm512_setzero_pd(), _CMP_NEQ_UQ);
    return _mm512_cvtps_pd(
        _mm512_cvtpd_ps(_mm512_add_pd(d, _mm512_mask_div_pd(q, divide, q, sum))));
}

// The terms of one feature for Groups vectors of byte points, v[g] their
// values (integers 0..255, widened), p the pivot's. Where p is 0.0 (or
// -0.0) a point's term is v^2 / v = v exactly (v^2 is exact in double; v =
// 0 gives 0 / 1), the same for every lane: no division, d = float(d + v).
template <int Groups>
TESS_AVX512_INLINE void byteFeatureTerms(double p, __m512d* d, const __m512d* v) {
    if (p == 0.0) {
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g)
            d[g] = _mm512_cvtps_pd(_mm512_cvtpd_ps(_mm512_add_pd(d[g], v[g])));
        return;
    }
    const __m512d a = _mm512_set1_pd(p);
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) d[g] = chi2Step(d[g], a, v[g]);
}

// [lo[0..3], hi[0..3]]
TESS_AVX512_INLINE __m512d quads(const double* lo, const double* hi) {
    return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(lo)), _mm256_loadu_pd(hi), 1);
}

// v[i] = feature f + i (i < 4) of the points q[0..7].
TESS_AVX512_INLINE void transposed(const double* const* q, int32_t f, __m512d* v) {
    const __m512d a = quads(q[0] + f, q[2] + f);
    const __m512d b = quads(q[1] + f, q[3] + f);
    const __m512d c = quads(q[4] + f, q[6] + f);
    const __m512d e = quads(q[5] + f, q[7] + f);
    const __m512d ab0 = _mm512_unpacklo_pd(a, b);  // f, f+2 of the pairs (0 1) and (2 3)
    const __m512d ab1 = _mm512_unpackhi_pd(a, b);  // f+1, f+3
    const __m512d ce0 = _mm512_unpacklo_pd(c, e);
    const __m512d ce1 = _mm512_unpackhi_pd(c, e);
    v[0] = _mm512_shuffle_f64x2(ab0, ce0, _MM_SHUFFLE(2, 0, 2, 0));
    v[1] = _mm512_shuffle_f64x2(ab1, ce1, _MM_SHUFFLE(2, 0, 2, 0));
    v[2] = _mm512_shuffle_f64x2(ab0, ce0, _MM_SHUFFLE(3, 1, 3, 1));
    v[3] = _mm512_shuffle_f64x2(ab1, ce1, _MM_SHUFFLE(3, 1, 3, 1));
}

// The same for points held as bytes: four bytes of each point, transposed
// with a byte shuffle and a permutation, then widened (exactly) to doubles.
TESS_AVX512_INLINE void transposed(const uint8_t* const* q, int32_t f, __m512d* v) {
    int32_t r[8];
    for (int l = 0; l < 8; ++l) std::memcpy(&r[l], q[l] + f, 4);
    const __m256i byPoint = _mm256_setr_epi32(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
    // Within each 128-bit half: feature f + i of its four points at 4i.
    const __m256i shuffled = _mm256_shuffle_epi8(
        byPoint, _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12,
                                  1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    // Feature f + i of the eight points at 8i.
    const __m256i byFeature =
        _mm256_permutevar8x32_epi32(shuffled, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m512i lo = _mm512_cvtepu8_epi32(_mm256_castsi256_si128(byFeature));
    const __m512i hi = _mm512_cvtepu8_epi32(_mm256_extracti128_si256(byFeature, 1));
    v[0] = _mm512_cvtepi32_pd(_mm512_castsi512_si256(lo));
    v[1] = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(lo, 1));
    v[2] = _mm512_cvtepi32_pd(_mm512_castsi512_si256(hi));
    v[3] = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(hi, 1));
}

// Sixteen features f..f+15 of the byte points q[0..7], transposed with three
// rounds of unpacking: c[i] holds features f + 2i and f + 2i + 1 of the
// eight points, a byte each (feature f + 2i in the low eight bytes).
TESS_AVX512_INLINE void transposed16(const uint8_t* const* q, int32_t f, __m128i* c) {
    // Unrolled in full: left as loops, the compiler keeps their values on
    // the stack, and the transposition took as long as the arithmetic.
    __m128i r[8];
#pragma GCC unroll 8
    for (int l = 0; l < 8; ++l) r[l] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q[l] + f));
    __m128i a[8], b[8];
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {  // points 2l, 2l+1: features 0-7, then 8-15
        a[2 * l] = _mm_unpacklo_epi8(r[2 * l], r[2 * l + 1]);
        a[2 * l + 1] = _mm_unpackhi_epi8(r[2 * l], r[2 * l + 1]);
    }
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {  // points 4h..4h+3: features 0-3, 4-7, 8-11, 12-15
        b[4 * h] = _mm_unpacklo_epi16(a[4 * h], a[4 * h + 2]);
        b[4 * h + 1] = _mm_unpackhi_epi16(a[4 * h], a[4 * h + 2]);
        b[4 * h + 2] = _mm_unpacklo_epi16(a[4 * h + 1], a[4 * h + 3]);
        b[4 * h + 3] = _mm_unpackhi_epi16(a[4 * h + 1], a[4 * h + 3]);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {  // features 4i..4i+3 of the eight points
        c[2 * i] = _mm_unpacklo_epi32(b[i], b[4 + i]);
        c[2 * i + 1] = _mm_unpackhi_epi32(b[i], b[4 + i]);
    }
}

// The eight bytes in the low half of b as doubles, exactly: each byte set
// into the low mantissa bits of 2^52 (integer operations), less 2^52. The
// conversion unit, which every term already uses twice for its rounding,
// sets the pace of the step; this widening stays off it.
TESS_AVX512_INLINE __m512d widenedLow(__m128i b) {
    const __m512i twoTo52 = _mm512_set1_epi64(0x4330000000000000LL);
    const __m512i bits = _mm512_or_si512(_mm512_cvtepu8_epi64(b), twoTo52);
    return _mm512_sub_pd(_mm512_castsi512_pd(bits), _mm512_castsi512_pd(twoTo52));
}

// The distances of the Groups * 8 points p[0..], lane l of vector g holding
// point p[8g + l]. When next is given, the Groups * 8 points next[0..] are
// fetched on the way, half of them at every other step of four features.
template <int Groups, class T>
TESS_AVX512_INLINE void distances(const double* pivot, const T* const* p, int32_t m, __m512d* d,
                                  const T* const* next) {
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) d[g] = _mm512_setzero_pd();
    int32_t f = 0;
    if constexpr (sizeof(T) == 1) {
        // Bytes sixteen features a step: the transposition is what costs.
        for (; f + 16 <= m; f += 16) {
            if (next) fetchAheadSpread<kLanes * Groups>(next, f, m);
            __m128i c[Groups][8];
#pragma GCC unroll 8
            for (int g = 0; g < Groups; ++g) transposed16(p + kLanes * g, f, c[g]);
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) {
                __m512d lo[Groups], hi[Groups];  // features f + 2i, f + 2i + 1
#pragma GCC unroll 8
                for (int g = 0; g < Groups; ++g) {
                    lo[g] = widenedLow(c[g][i]);
                    hi[g] = widenedLow(_mm_unpackhi_epi64(c[g][i], c[g][i]));
                }
                byteFeatureTerms<Groups>(pivot[f + 2 * i], d, lo);
                byteFeatureTerms<Groups>(pivot[f + 2 * i + 1], d, hi);
            }
        }
    }
    for (; f + 4 <= m; f += 4) {
        if (next) fetchAhead(next, kLanes * Groups, f);
        const __m512d a[4] = {_mm512_set1_pd(pivot[f]), _mm512_set1_pd(pivot[f + 1]),
                              _mm512_set1_pd(pivot[f + 2]), _mm512_set1_pd(pivot[f + 3])};
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g) {
            __m512d v[4];
            transposed(p + kLanes * g, f, v);
            __m512d acc = d[g];
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c) acc = chi2Step(acc, a[c], v[c]);
            d[g] = acc;
        }
    }
    for (; f < m; ++f) {
        const __m512d a = _mm512_set1_pd(pivot[f]);
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g) {
            const T* const* q = p + kLanes * g;
            double b[kLanes];
            for (int l = 0; l < kLanes; ++l) b[l] = static_cast<double>(q[l][f]);
            d[g] = chi2Step(d[g], a, _mm512_loadu_pd(b));
        }
    }
}

// Kernel values of one vector's lanes 0..count-1: (-gamma) x D in single
// precision, widened, then exp; when every argument lies below
// kExpZeroBelow no exp is called. NaN goes to exp.
TESS_AVX512_INLINE void kernelValues(__m256 negGamma, __m512d d, int count, double* out) {
    const __m512d arg = _mm512_cvtps_pd(_mm256_mul_ps(negGamma, _mm512_cvtpd_ps(d)));
    if (_mm512_cmp_pd_mask(arg, _mm512_set1_pd(kExpZeroBelow), _CMP_LT_OQ) == 0xFF) {
        for (int l = 0; l < count; ++l) out[l] = 0.0;
        return;
    }
    alignas(64) double a[kLanes];
    _mm512_store_pd(a, arg);
    for (int l = 0; l < count; ++l) out[l] = expOrZero(a[l]);
}

// Values of the count points p[0..count-1], count <= Groups * 8; lanes past
// count repeat the last point. The nextCount points next[0..] (none when 0)
// are fetched into the cache on the way.
template <int Groups, class T>
TESS_AVX512_INLINE void block(const double* pivot, const T* const* p, int32_t count, int32_t m,
                              __m256 negGamma, double* out, const T* const* next = nullptr,
                              int32_t nextCount = 0) {
    constexpr int kPoints = kLanes * Groups;
    const T* q[kPoints];
#pragma GCC unroll 64
    for (int l = 0; l < kPoints; ++l) q[l] = p[l < count ? l : count - 1];
    const T* ahead[kPoints];
    if (nextCount > 0) {
#pragma GCC unroll 64
        for (int l = 0; l < kPoints; ++l) ahead[l] = next[l < nextCount ? l : nextCount - 1];
    }
    __m512d d[Groups];
    distances<Groups, T>(pivot, q, m, d, nextCount > 0 ? ahead : nullptr);
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) {
        const int left = count - kLanes * g;
        kernelValues(negGamma, d[g], left < kLanes ? left : kLanes, out + kLanes * g);
    }
}

// The count points p[0..] (1 to Groups * 8) in the fewest vectors that hold
// them, fetching next[0..nextCount-1] on the way.
template <int Groups, class T>
TESS_AVX512_INLINE void rest(const double* pivot, const T* const* p, int32_t count, int32_t m,
                             __m256 negGamma, double* out, const T* const* next,
                             int32_t nextCount) {
    if constexpr (Groups > 1) {
        if (count <= kLanes * (Groups - 1))
            return rest<Groups - 1, T>(pivot, p, count, m, negGamma, out, next, nextCount);
    }
    block<Groups, T>(pivot, p, count, m, negGamma, out, next, nextCount);
}

// The batch of points of type T (doubles, or bytes widened in registers).
template <class T>
TESS_AVX512_INLINE void batch(const double* pivot, const T* const* points, int32_t count, int32_t m,
                              float gamma, double* out, const T* const* upcoming,
                              int32_t upcomingCount) {
    const __m256 negGamma = _mm256_set1_ps(-gamma);
    constexpr int32_t kBlock = kLanes * kGroups;
    int32_t j = 0;
    for (; count - j >= kBlock; j += kBlock) {
        const int32_t after = count - (j + kBlock);
        if (after > 0)
            block<kGroups>(pivot, points + j, kBlock, m, negGamma, out + j, points + j + kBlock,
                           after < kBlock ? after : kBlock);
        else
            block<kGroups>(pivot, points + j, kBlock, m, negGamma, out + j, upcoming,
                           upcoming ? upcomingCount : 0);
    }
    const int32_t left = count - j;
    if (left == 0) return;
    // The rest (a whole batch of the engine, usually) in as few vectors as
    // hold it, fetching the caller's next points on the way.
    const int32_t nextCount = upcoming ? upcomingCount : 0;
    rest<kGroups>(pivot, points + j, left, m, negGamma, out + j, upcoming, nextCount);
}

}  // namespace

TESS_AVX512 void chi2KernelBatch(const double* pivot, const double* const* points, int32_t count,
                                 int32_t m, float gamma, double* out, const double* const* upcoming,
                                 int32_t upcomingCount) {
    batch(pivot, points, count, m, gamma, out, upcoming, upcomingCount);
}

TESS_AVX512 void chi2KernelBatchBytes(const double* pivot, const uint8_t* const* points,
                                      int32_t count, int32_t m, float gamma, double* out,
                                      const uint8_t* const* upcoming, int32_t upcomingCount) {
    batch(pivot, points, count, m, gamma, out, upcoming, upcomingCount);
}

}  // namespace avx512
}  // namespace tess
