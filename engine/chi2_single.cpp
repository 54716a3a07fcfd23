/*
 * Computes chi-squared kernel values of one pivot against a batch of points, held as doubles or as
 * bytes. The two public batch functions at the end pick an entry from a table with one function
 * for each SIMD path and pass their arguments on. On the plain path doubles go to the SSE2 batch,
 * which forms eight distances at once and leaves the remainder to the scalar kernel, while bytes
 * are first widened into the caller's scratch and then take the same way. Each lane repeats the
 * scalar order of operations, because the results must agree bit for bit.
 */
#include "chi2_single.h"

#include "avx2_chi2_single.h"
#include "avx512_chi2_single.h"
#include "byte_widening.h"
#include "simd_dispatch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tess {

void chi2KernelBatchPlain(const double* pivot, const double* const* points, int32_t count,
                          int32_t m, float gamma, double* out) {
    for (int32_t j = 0; j < count; ++j) out[j] = chi2KernelSingle(pivot, points[j], m, gamma);
}

#if defined(__SSE2__)
namespace {

// One term for two points (lanes): d = float(double(d) + q / s), with the
// 0.0 -> 1.0 rule on s. d is held widened, and always a single-precision value.
inline __m128d chi2Step(__m128d d, __m128d a, __m128d b, __m128d zero, __m128d one) {
    const __m128d diff = _mm_sub_pd(a, b);
    const __m128d q = _mm_mul_pd(diff, diff);
    // The sum is kept apart from q so that only the divisor is replaced where it is zero. With a =
    // b = 0 the term becomes 0 / 1 = 0, where 0 / 0 would put a NaN into the distance for good.
    __m128d s = _mm_add_pd(a, b);
    const __m128d isZero = _mm_cmpeq_pd(s, zero);
    // A lane-wise choice without a branch: the mask is all ones where s equals zero (-0.0
    // included), which clears s there and lets the bits of 1.0 through.
    s = _mm_or_pd(_mm_andnot_pd(isZero, s), _mm_and_pd(isZero, one));
    // The trip through single precision after each term is part of the result, not a loss to
    // avoid. For d = 16777216 and a term of 1, the double sum 16777217 rounds back to 16777216; a
    // sum kept in double would give other bits.
    return _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(d, _mm_div_pd(q, s))));
}

// Value f of two points, lo in lane 0 and hi in lane 1. The stores in chi2Distance8 rely on this
// order to put the distance of p[i] in d[i].
inline __m128d pair(const double* lo, const double* hi, int32_t f) {
    return _mm_loadh_pd(_mm_load_sd(lo + f), hi + f);
}

// Eight points at once: four independent pairs keep the divider and the
// rounding chain busy.
void chi2Distance8(const double* pivot, const double* const* p, int32_t m, float* d) {
    const __m128d zero = _mm_setzero_pd();
    const __m128d one = _mm_set1_pd(1.0);
    __m128d d0 = zero, d1 = zero, d2 = zero, d3 = zero;
    for (int32_t f = 0; f < m; ++f) {
        const __m128d a = _mm_set1_pd(pivot[f]);
        d0 = chi2Step(d0, a, pair(p[0], p[1], f), zero, one);
        d1 = chi2Step(d1, a, pair(p[2], p[3], f), zero, one);
        d2 = chi2Step(d2, a, pair(p[4], p[5], f), zero, one);
        d3 = chi2Step(d3, a, pair(p[6], p[7], f), zero, one);
    }
    // The lanes hold single-precision values: narrowing is exact.
    _mm_storel_pi(reinterpret_cast<__m64*>(d + 0), _mm_cvtpd_ps(d0));
    // The conversion leaves two floats in the low half of the vector, and the store writes just
    // those, here d[2] and d[3].
    _mm_storel_pi(reinterpret_cast<__m64*>(d + 2), _mm_cvtpd_ps(d1));
    _mm_storel_pi(reinterpret_cast<__m64*>(d + 4), _mm_cvtpd_ps(d2));
    _mm_storel_pi(reinterpret_cast<__m64*>(d + 6), _mm_cvtpd_ps(d3));
}

}  // namespace

void chi2KernelBatchSse2(const double* pivot, const double* const* points, int32_t count, int32_t m,
                         float gamma, double* out) {
    int32_t j = 0;
    float d[8];
    // For count = 19 this takes points 0..7 and 8..15, and the loop after it takes the last three
    // one by one.
    for (; j + 8 <= count; j += 8) {
        chi2Distance8(pivot, points + j, m, d);
        for (int32_t l = 0; l < 8; ++l) out[j + l] = chi2KernelOfDistanceShortcut(d[l], gamma);
    }
    for (; j < count; ++j) out[j] = chi2KernelSingle(pivot, points[j], m, gamma);
}
#else
// Without SSE2 the same name stands for the plain loop, so baselineBatch and baselineByteBatch
// need no condition of their own.
void chi2KernelBatchSse2(const double* pivot, const double* const* points, int32_t count, int32_t m,
                         float gamma, double* out) {
    chi2KernelBatchPlain(pivot, points, count, m, gamma, out);
}
#endif

namespace {

using Batch = void (*)(const double*, const double* const*, int32_t, int32_t, float, double*,
                       const double* const*, int32_t);

// The batch of processors without AVX2, in the form of the AVX2 batch (it
// fetches nothing ahead).
void baselineBatch(const double* pivot, const double* const* points, int32_t count, int32_t m,
                   float gamma, double* out, const double* const*, int32_t) {
    chi2KernelBatchSse2(pivot, points, count, m, gamma, out);
}

// The entries stand in path order: plain, AVX2, AVX-512. kByteBatchByPath must keep the same
// order.
constexpr Batch kBatchByPath[kSimdPathCount] = {&baselineBatch, &avx2::chi2KernelBatch,
                                                &avx512::chi2KernelBatch};

using ByteBatch = void (*)(const double*, const uint8_t* const*, int32_t, int32_t, float, double*,
                           double*, const uint8_t* const*, int32_t);

// The byte batch of processors without AVX2: each point widened into
// scratch, then the double batch.
void baselineByteBatch(const double* pivot, const uint8_t* const* points, int32_t count, int32_t m,
                       float gamma, double* out, double* scratch, const uint8_t* const*, int32_t) {
    // Pointers for 64 points at a time sit on the stack, so any count works without an allocation:
    // 150 points go as 64, 64 and 22.
    const double* wide[64];
    for (int32_t j0 = 0; j0 < count; j0 += 64) {
        const int32_t c = count - j0 < 64 ? count - j0 : 64;
        for (int32_t j = 0; j < c; ++j) {
            // Rows are placed by the point's index in the whole batch, not in its group of 64,
            // hence the need for count x m doubles of scratch. The index is widened before the
            // product so that it cannot overflow 32 bits.
            double* row = scratch + static_cast<int64_t>(j0 + j) * m;
            widenBytesPlain(points[j0 + j], m, row);
            wide[j] = row;
        }
        chi2KernelBatchSse2(pivot, wide, c, m, gamma, out + j0);
    }
}

// The vector paths read the bytes themselves; scratch is unused.
template <void (*Batch)(const double*, const uint8_t* const*, int32_t, int32_t, float, double*,
                        const uint8_t* const*, int32_t)>
void vectorByteBatch(const double* pivot, const uint8_t* const* points, int32_t count, int32_t m,
                     float gamma, double* out, double*, const uint8_t* const* upcoming,
                     int32_t upcomingCount) {
    Batch(pivot, points, count, m, gamma, out, upcoming, upcomingCount);
}

constexpr ByteBatch kByteBatchByPath[kSimdPathCount] = {
    &baselineByteBatch, &vectorByteBatch<&avx2::chi2KernelBatchBytes>,
    &vectorByteBatch<&avx512::chi2KernelBatchBytes>};

}  // namespace

// Must agree with kByteBatchByPath, where the plain entry alone goes through scratch.
bool chi2ReadsBytes() {
    return activeSimdPath() != SimdPath::Plain;
}

void chi2KernelBatchBytes(const double* pivot, const uint8_t* const* points, int32_t count,
                          int32_t m, float gamma, double* out, double* scratch,
                          const uint8_t* const* upcoming, int32_t upcomingCount) {
    forActivePath(kByteBatchByPath)(pivot, points, count, m, gamma, out, scratch, upcoming,
                                    upcomingCount);
}

void chi2KernelBatch(const double* pivot, const double* const* points, int32_t count, int32_t m,
                     float gamma, double* out, const double* const* upcoming,
                     int32_t upcomingCount) {
    forActivePath(kBatchByPath)(pivot, points, count, m, gamma, out, upcoming, upcomingCount);
}

}  // namespace tess
