// AVX2 single-precision chi-squared kernel batch. Only the functions marked
// TESS_AVX2 use AVX2 instructions; this file is compiled for the baseline
// processor, so nothing it shares with other files (inline functions,
// templates of the standard library) is ever built with AVX2.
//
// Four points go in the four lanes of a vector, four such groups at once:
// each lane's sum is a chain of add, narrow to single, widen (about 14
// cycles a term), so four independent chains keep the divider, which takes
// about 5 cycles a 4-wide division, busy. Four features of a group's four
// points are loaded and transposed in registers (4 x 4).
#include "avx2_chi2_single.h"

#include <immintrin.h>

#include <cstring>

#include "avx2_target.h"
#include "exp_cutoff.h"
#include "fetch_ahead.h"

namespace tess {
namespace avx2 {
namespace {

constexpr int kLanes = 4;
constexpr int kGroups = 4;

// One term per lane, as the plain loop forms it: d = float(double(d) + q / s),
// q = (a - b)^2, s = a + b or 1.0 where that sum is exactly 0.0 (-0.0
// included; NaN compares unequal and stays). d holds single-precision values.
TESS_AVX2_INLINE __m256d chi2Step(__m256d d, __m256d a, __m256d b, __m256d one) {
    const __m256d diff = _mm256_sub_pd(a, b);
    const __m256d q = _mm256_mul_pd(diff, diff);
    const __m256d sum = _mm256_add_pd(a, b);
    const __m256d s =
        _mm256_blendv_pd(sum, one, _mm256_cmp_pd(sum, _mm256_setzero_pd(), _CMP_EQ_OQ));
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(d, _mm256_div_pd(q, s))));
}

// v[i] = feature f + i of the points q[0..3].
TESS_AVX2_INLINE void loadTransposed(const double* const* q, int32_t f, __m256d* v) {
    const __m256d r0 = _mm256_loadu_pd(q[0] + f);
    const __m256d r1 = _mm256_loadu_pd(q[1] + f);
    const __m256d r2 = _mm256_loadu_pd(q[2] + f);
    const __m256d r3 = _mm256_loadu_pd(q[3] + f);
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1);  // f of 0 1, f+2 of 0 1
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1);  // f+1 of 0 1, f+3 of 0 1
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
    const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
    v[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    v[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    v[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    v[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// The same for points held as bytes: four bytes of each point, transposed
// with one byte shuffle, then widened (exactly) to doubles.
TESS_AVX2_INLINE void loadTransposed(const uint8_t* const* q, int32_t f, __m256d* v) {
    int32_t r[4];
    for (int l = 0; l < 4; ++l) std::memcpy(&r[l], q[l] + f, 4);
    const __m128i byPoint = _mm_setr_epi32(r[0], r[1], r[2], r[3]);
    const __m128i byFeature = _mm_shuffle_epi8(
        byPoint, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    v[0] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(byFeature));
    v[1] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(byFeature, 4)));
    v[2] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(byFeature, 8)));
    v[3] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(byFeature, 12)));
}

// Sixteen features f..f+15 of the byte points q[0..3], transposed with two
// rounds of unpacking: b[i] holds features 4i..4i+3 of the four points, a
// byte each (feature 4i in the low four bytes).
TESS_AVX2_INLINE void transposed16(const uint8_t* const* q, int32_t f, __m128i* b) {
    __m128i r[4];
    for (int l = 0; l < 4; ++l) r[l] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q[l] + f));
    const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]);  // features 0-7 of points 0, 1
    const __m128i a1 = _mm_unpackhi_epi8(r[0], r[1]);  // features 8-15
    const __m128i a2 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i a3 = _mm_unpackhi_epi8(r[2], r[3]);
    b[0] = _mm_unpacklo_epi16(a0, a2);
    b[1] = _mm_unpackhi_epi16(a0, a2);
    b[2] = _mm_unpacklo_epi16(a1, a3);
    b[3] = _mm_unpackhi_epi16(a1, a3);
}

// Feature 4i + j of the four points of b[i] (transposed16), as doubles.
TESS_AVX2_INLINE void widened4(__m128i b, __m256d* v) {
    v[0] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(b));
    v[1] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(b, 4)));
    v[2] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(b, 8)));
    v[3] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(b, 12)));
}

// The terms of one feature for Groups groups of byte points, v[g] their
// values (integers 0..255, widened), p the pivot's. Where p is 0.0 (or
// -0.0) a point's term is v^2 / v = v exactly (v^2 is exact in double; v =
// 0 gives 0 / 1), the same for every lane: no division, d = float(d + v).
template <int Groups>
TESS_AVX2_INLINE void byteFeatureTerms(double p, __m256d* d, const __m256d* v, __m256d one) {
    if (p == 0.0) {
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g)
            d[g] = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(d[g], v[g])));
        return;
    }
    const __m256d a = _mm256_set1_pd(p);
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) d[g] = chi2Step(d[g], a, v[g], one);
}

// Four terms of one group: features f..f+3 (a[0..3] the pivot's, v[0..3]
// the points') added in order.
TESS_AVX2_INLINE __m256d fourSteps(__m256d acc, const __m256d* a, const __m256d* v, __m256d one) {
    acc = chi2Step(acc, a[0], v[0], one);
    acc = chi2Step(acc, a[1], v[1], one);
    acc = chi2Step(acc, a[2], v[2], one);
    return chi2Step(acc, a[3], v[3], one);
}

// The distances of the Groups * 4 points p[0..], lane l of group g holding
// point p[4g + l], each summed in increasing feature order. When next is
// given, the Groups * 4 points next[0..] are fetched into the cache on the
// way: half of them at every other step of four features, the other half at
// the steps between, so each of their cache lines is asked for once.
template <int Groups, class T>
TESS_AVX2_INLINE void distances(const double* pivot, const T* const* p, int32_t m, __m256d* d,
                                const T* const* next = nullptr) {
    const __m256d one = _mm256_set1_pd(1.0);
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) d[g] = _mm256_setzero_pd();
    int32_t f = 0;
    if constexpr (sizeof(T) == 1) {
        // Bytes sixteen features a step: the transposition is what costs.
        for (; f + 16 <= m; f += 16) {
            if (next) fetchAhead(next, kLanes * Groups, f);
            __m128i b[Groups][4];
#pragma GCC unroll 8
            for (int g = 0; g < Groups; ++g) transposed16(p + kLanes * g, f, b[g]);
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) {
                __m256d v[4][Groups];  // features f + 4i + k, k = 0..3
#pragma GCC unroll 8
                for (int g = 0; g < Groups; ++g) {
                    __m256d w[4];
                    widened4(b[g][i], w);
#pragma GCC unroll 4
                    for (int k = 0; k < 4; ++k) v[k][g] = w[k];
                }
#pragma GCC unroll 4
                for (int k = 0; k < 4; ++k)
                    byteFeatureTerms<Groups>(pivot[f + 4 * i + k], d, v[k], one);
            }
        }
    }
    for (; f + 4 <= m; f += 4) {
        if (next) fetchAhead(next, kLanes * Groups, f);
        const __m256d a[4] = {_mm256_broadcast_sd(pivot + f), _mm256_broadcast_sd(pivot + f + 1),
                              _mm256_broadcast_sd(pivot + f + 2),
                              _mm256_broadcast_sd(pivot + f + 3)};
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g) {
            __m256d v[4];
            loadTransposed(p + kLanes * g, f, v);
            d[g] = fourSteps(d[g], a, v, one);
        }
    }
    for (; f < m; ++f) {
        const __m256d a = _mm256_broadcast_sd(pivot + f);
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g) {
            const T* const* q = p + kLanes * g;
            d[g] =
                chi2Step(d[g], a,
                         _mm256_set_pd(static_cast<double>(q[3][f]), static_cast<double>(q[2][f]),
                                       static_cast<double>(q[1][f]), static_cast<double>(q[0][f])),
                         one);
        }
    }
}

// The kernel values of one group's lanes 0..count-1: (-gamma) x D formed in
// single precision, widened, then exp. An argument below kExpZeroBelow gives
// +0.0 (exp_cutoff.h), so when all four lie there no exp is called; NaN goes
// to exp.
TESS_AVX2_INLINE void kernelValues(__m128 negGamma, __m256d d, int count, double* out) {
    const __m256d arg = _mm256_cvtps_pd(_mm_mul_ps(negGamma, _mm256_cvtpd_ps(d)));
    const __m256d limit = _mm256_set1_pd(kExpZeroBelow);
    if (_mm256_movemask_pd(_mm256_cmp_pd(arg, limit, _CMP_LT_OQ)) == 0xF) {
        for (int l = 0; l < count; ++l) out[l] = 0.0;
        return;
    }
    alignas(32) double a[kLanes];
    _mm256_store_pd(a, arg);
    for (int l = 0; l < count; ++l) out[l] = expOrZero(a[l]);
}

// Values of the count points p[0..count-1], count <= Groups * 4; lanes past
// count repeat the last point (computed and dropped). The nextCount points
// next[0..] (none when nextCount is 0) are fetched into the cache on the way.
template <int Groups, class T>
TESS_AVX2_INLINE void block(const double* pivot, const T* const* p, int32_t count, int32_t m,
                            __m128 negGamma, double* out, const T* const* next = nullptr,
                            int32_t nextCount = 0) {
    constexpr int kPoints = kLanes * Groups;
    const T* q[kPoints];
#pragma GCC unroll 16
    for (int l = 0; l < kPoints; ++l) q[l] = p[l < count ? l : count - 1];
    const T* ahead[kPoints];
    if (nextCount > 0) {
#pragma GCC unroll 16
        for (int l = 0; l < kPoints; ++l) ahead[l] = next[l < nextCount ? l : nextCount - 1];
    }
    __m256d d[Groups];
    distances<Groups, T>(pivot, q, m, d, nextCount > 0 ? ahead : nullptr);
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) {
        const int left = count - kLanes * g;
        kernelValues(negGamma, d[g], left < kLanes ? left : kLanes, out + kLanes * g);
    }
}

// The batch of points of type T (doubles, or bytes widened in registers).
template <class T>
TESS_AVX2_INLINE void batch(const double* pivot, const T* const* points, int32_t count, int32_t m,
                            float gamma, double* out, const T* const* upcoming,
                            int32_t upcomingCount) {
    const __m128 negGamma = _mm_set1_ps(-gamma);
    constexpr int32_t kBlock = kLanes * kGroups;
    int32_t j = 0;
    for (; count - j >= kBlock; j += kBlock) {
        // While one block is computed, the next one of this call (or the
        // caller's next points) is fetched.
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
    // The rest in as few groups as hold it.
    switch ((left + kLanes - 1) / kLanes) {
        case 1:
            block<1>(pivot, points + j, left, m, negGamma, out + j);
            break;
        case 2:
            block<2>(pivot, points + j, left, m, negGamma, out + j);
            break;
        case 3:
            block<3>(pivot, points + j, left, m, negGamma, out + j);
            break;
        default:
            block<4>(pivot, points + j, left, m, negGamma, out + j);
            break;
    }
}

}  // namespace

TESS_AVX2 void chi2KernelBatch(const double* pivot, const double* const* points, int32_t count,
                               int32_t m, float gamma, double* out, const double* const* upcoming,
                               int32_t upcomingCount) {
    batch(pivot, points, count, m, gamma, out, upcoming, upcomingCount);
}

TESS_AVX2 void chi2KernelBatchBytes(const double* pivot, const uint8_t* const* points,
                                    int32_t count, int32_t m, float gamma, double* out,
                                    const uint8_t* const* upcoming, int32_t upcomingCount) {
    batch(pivot, points, count, m, gamma, out, upcoming, upcomingCount);
}

}  // namespace avx2
}  // namespace tess
