// AVX2 kernel columns and Gram matrix. Only the functions marked TESS_AVX2
// use AVX2 instructions; this file is compiled for the baseline processor, so
// nothing it shares with other files (inline functions, templates of the
// standard library) is ever built with AVX2.
//
// Layout of the work: four points go in the four lanes of a vector. Each lane
// adds its terms in increasing feature order, exactly as the plain loop does
// for that pair of points. A pivot's feature is broadcast to all lanes; the
// four points' features are brought side by side two at a time: one 256-bit
// load takes features f, f+1 of points 0 and 2, another those of points 1
// and 3, and an unpack pair turns them into feature f and feature f+1 of
// points 0..3. Several groups of four points (a column) or several pivots
// (the Gram matrix) are worked on at once, so that the divider, which bounds
// the chi-squared kernel, always has independent work.
//
// Points stored as uint8 or float take the same code: only the lane loaders
// below differ, widening each feature to double (exactly) as it is loaded.
#include "avx2_columns.h"

#include <immintrin.h>

#include <cstring>
#include <type_traits>

#include "avx2_target.h"
#include "exp_cutoff.h"
#include "input_types.h"
#include "kernel_functions.h"

namespace tess {
namespace avx2 {
namespace {

// Points per vector.
constexpr int kLanes = 4;

// One chi-squared term per lane: d + (a - b)^2 / s, s = a + b or 1.0 where
// a + b == 0.0 (-0.0 included; NaN compares unequal and stays NaN).
struct Chi2Term {
    TESS_AVX2_INLINE static __m256d add(__m256d d, __m256d a, __m256d b) {
        const __m256d diff = _mm256_sub_pd(a, b);
        const __m256d sum = _mm256_add_pd(a, b);
        const __m256d zero = _mm256_setzero_pd();
        const __m256d s =
            _mm256_blendv_pd(sum, _mm256_set1_pd(1.0), _mm256_cmp_pd(sum, zero, _CMP_EQ_OQ));
        return _mm256_add_pd(d, _mm256_div_pd(_mm256_mul_pd(diff, diff), s));
    }
};

// One squared-distance term per lane: e + (a - b) * (a - b).
struct SquareTerm {
    TESS_AVX2_INLINE static __m256d add(__m256d e, __m256d a, __m256d b) {
        const __m256d diff = _mm256_sub_pd(a, b);
        return _mm256_add_pd(e, _mm256_mul_pd(diff, diff));
    }
};

// The lane loaders: p[0], p[1] widened to doubles.
TESS_AVX2_INLINE __m128d loadTwo(const double* p) {
    return _mm_loadu_pd(p);
}
TESS_AVX2_INLINE __m128d loadTwo(const float* p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
TESS_AVX2_INLINE __m128d loadTwo(const uint8_t* p) {
    uint16_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return _mm_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
}

// *p widened to double in every lane.
TESS_AVX2_INLINE __m256d broadcast(const double* p) {
    return _mm256_broadcast_sd(p);
}
template <class T>
TESS_AVX2_INLINE __m256d broadcast(const T* p) {
    return _mm256_set1_pd(static_cast<double>(*p));
}

// [lo[0], lo[1], hi[0], hi[1]]
template <class T>
TESS_AVX2_INLINE __m256d loadPairs(const T* lo, const T* hi) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(loadTwo(lo)), loadTwo(hi), 1);
}

// b[c] = feature f + c (c < 4) of the four points q[0..3], lane l point l.
// Doubles come two features a point at a time, paired by one unpack; a
// narrower type four features a point in one load, widened, then transposed.
TESS_AVX2_INLINE void loadTransposed(const double* const* q, int32_t f, __m256d* b) {
    const __m256d u02 = loadPairs(q[0] + f, q[2] + f);
    const __m256d u13 = loadPairs(q[1] + f, q[3] + f);
    const __m256d v02 = loadPairs(q[0] + f + 2, q[2] + f + 2);
    const __m256d v13 = loadPairs(q[1] + f + 2, q[3] + f + 2);
    b[0] = _mm256_unpacklo_pd(u02, u13);
    b[1] = _mm256_unpackhi_pd(u02, u13);
    b[2] = _mm256_unpacklo_pd(v02, v13);
    b[3] = _mm256_unpackhi_pd(v02, v13);
}
TESS_AVX2_INLINE __m256d loadFour(const float* p) {
    return _mm256_cvtps_pd(_mm_loadu_ps(p));
}
TESS_AVX2_INLINE __m256d loadFour(const uint8_t* p) {
    int32_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
}
template <class T>
TESS_AVX2_INLINE void loadTransposed(const T* const* q, int32_t f, __m256d* b) {
    const __m256d r0 = loadFour(q[0] + f), r1 = loadFour(q[1] + f);
    const __m256d r2 = loadFour(q[2] + f), r3 = loadFour(q[3] + f);
    // Features f, f+2 (lo) and f+1, f+3 (hi) of the pairs (0 1) and (2 3).
    const __m256d lo01 = _mm256_unpacklo_pd(r0, r1), hi01 = _mm256_unpackhi_pd(r0, r1);
    const __m256d lo23 = _mm256_unpacklo_pd(r2, r3), hi23 = _mm256_unpackhi_pd(r2, r3);
    b[0] = _mm256_permute2f128_pd(lo01, lo23, 0x20);
    b[1] = _mm256_permute2f128_pd(hi01, hi23, 0x20);
    b[2] = _mm256_permute2f128_pd(lo01, lo23, 0x31);
    b[3] = _mm256_permute2f128_pd(hi01, hi23, 0x31);
}

// d[k * Groups + g] gains the terms of features f .. f + Count - 1 for every
// pivot k, b[c] holding feature f + c of group g's four points.
template <class Term, int Pivots, int Groups, int Count, class TP>
TESS_AVX2_INLINE void addTerms(const TP* const* pivots, int32_t f, const __m256d* b, int g,
                               __m256d* d) {
#pragma GCC unroll 8
    for (int k = 0; k < Pivots; ++k) {
        __m256d acc = d[k * Groups + g];
#pragma GCC unroll 4
        for (int c = 0; c < Count; ++c) acc = Term::add(acc, broadcast(pivots[k] + f + c), b[c]);
        d[k * Groups + g] = acc;
    }
}

// Adds the terms of features [f0, f1) to d[k * Groups + g] for pivot
// pivots[k] and the four points p[4g .. 4g + 3] (lane l holds p[4g + l]).
// The pivot supplies the left operand of every term, as in the plain loop.
// When next is given, the same features of the Groups * 4 points next[0..]
// are fetched into the cache on the way, one cache line of each per 64 bytes
// of features (8 doubles, 16 floats, 64 bytes).
template <class Term, int Pivots, int Groups, class TP, class TX>
TESS_AVX2_INLINE void accumulate(const TP* const* pivots, const TX* const* p, int32_t f0,
                                 int32_t f1, __m256d* d, const TX* const* next = nullptr) {
    constexpr int kPoints = kLanes * Groups;
    constexpr int kStepsPerLine = 64 / (4 * sizeof(TX));
    int32_t f = f0;
    for (; f + 4 <= f1; f += 4) {
        const int step = ((f - f0) >> 2) % kStepsPerLine;
        if (next && step < 2) {
            // Half of the next points on one step, the other half on the next.
            const int half = step;
#pragma GCC unroll 16
            for (int l = 0; l < kPoints / 2; ++l)
                _mm_prefetch(reinterpret_cast<const char*>(next[half * (kPoints / 2) + l] + f),
                             _MM_HINT_T0);
        }
#pragma GCC unroll 4
        for (int g = 0; g < Groups; ++g) {
            __m256d b[4];
            loadTransposed(p + kLanes * g, f, b);
            addTerms<Term, Pivots, Groups, 4>(pivots, f, b, g, d);
        }
    }
    if (f + 2 <= f1) {
#pragma GCC unroll 4
        for (int g = 0; g < Groups; ++g) {
            const TX* const* q = p + kLanes * g;
            const __m256d u02 = loadPairs(q[0] + f, q[2] + f);
            const __m256d u13 = loadPairs(q[1] + f, q[3] + f);
            const __m256d b[2] = {_mm256_unpacklo_pd(u02, u13), _mm256_unpackhi_pd(u02, u13)};
            addTerms<Term, Pivots, Groups, 2>(pivots, f, b, g, d);
        }
        f += 2;
    }
    if (f < f1) {
#pragma GCC unroll 4
        for (int g = 0; g < Groups; ++g) {
            const TX* const* q = p + kLanes * g;
            const __m256d b[1] = {_mm256_set_pd(q[3][f], q[2][f], q[1][f], q[0][f])};
            addTerms<Term, Pivots, Groups, 1>(pivots, f, b, g, d);
        }
    }
}

template <int Count>
TESS_AVX2_INLINE void clear(__m256d* d) {
#pragma GCC unroll 16
    for (int i = 0; i < Count; ++i) d[i] = _mm256_setzero_pd();
}

// The kernel value of each lane: exp((-gamma) * d), the product formed as
// in the plain kernel. When every lane's argument is below kExpZeroBelow the
// four values are +0.0 without calling exp.
TESS_AVX2_INLINE void kernelValues(__m256d negGamma, __m256d d, double* v) {
    const __m256d arg = _mm256_mul_pd(negGamma, d);
    if (_mm256_movemask_pd(_mm256_cmp_pd(arg, _mm256_set1_pd(kExpZeroBelow), _CMP_LT_OQ)) == 0xF) {
        _mm256_storeu_pd(v, _mm256_setzero_pd());
        return;
    }
    alignas(32) double a[kLanes];
    _mm256_store_pd(a, arg);
    for (int l = 0; l < kLanes; ++l) v[l] = expOrZero(a[l]);
}

// Pointers to the points at positions [j, j + count) of order; lanes past
// count repeat the last point (their results are computed and dropped).
template <int Groups, class T>
TESS_AVX2_INLINE void orderedPoints(const T* X, int32_t m, const int32_t* order, int32_t j,
                                    int count, const T** p) {
#pragma GCC unroll 16
    for (int l = 0; l < kLanes * Groups; ++l) {
        const int32_t pos = j + (l < count ? l : count - 1);
        p[l] = X + static_cast<int64_t>(order[pos]) * m;
    }
}

// Points j .. j + count - 1 of X in their stored order, padded likewise.
template <class T>
TESS_AVX2_INLINE void consecutivePoints(const T* X, int32_t m, int32_t j, int count, const T** p) {
#pragma GCC unroll 4
    for (int l = 0; l < kLanes; ++l) {
        const int64_t i = j + (l < count ? l : count - 1);
        p[l] = X + i * m;
    }
}

// Groups of points evaluated together in a column.
constexpr int kGroups = 2;
constexpr int kBlock = kLanes * kGroups;

// Entries [j, j + count) of a column, count <= Groups * 4, of a kernel with
// one distance (Pair false) or of the two-block kernel (Pair true, blocks
// [0, split) and [split, m)). Points up to nextEnd are prefetched one block
// ahead.
template <class Term, bool Pair, int Groups, class T>
TESS_AVX2_INLINE void columnBlock(const T* X, int32_t m, int32_t split, const T* pivot,
                                  const int32_t* order, int32_t j, int count, int32_t nextEnd,
                                  __m256d negGamma, double* out) {
    constexpr int kPoints = kLanes * Groups;
    const T* p[kPoints];
    orderedPoints<Groups>(X, m, order, j, count, p);
    const T* next[kPoints];
    const bool ahead = nextEnd - (j + count) >= kPoints;
    if (ahead) orderedPoints<Groups>(X, m, order, j + count, kPoints, next);
    alignas(32) double first[kPoints];
    __m256d d[Groups];
    clear<Groups>(d);
    accumulate<Term, 1, Groups>(&pivot, p, 0, Pair ? split : m, d, ahead ? next : nullptr);
#pragma GCC unroll 4
    for (int g = 0; g < Groups; ++g) kernelValues(negGamma, d[g], first + kLanes * g);
    if (!Pair) {
        for (int l = 0; l < count; ++l) out[j + l] = first[l];
        return;
    }
    alignas(32) double second[kPoints];
    clear<Groups>(d);
    accumulate<Term, 1, Groups>(&pivot, p, split, m, d, ahead ? next : nullptr);
#pragma GCC unroll 4
    for (int g = 0; g < Groups; ++g) kernelValues(negGamma, d[g], second + kLanes * g);
    for (int l = 0; l < count; ++l) out[j + l] = 0.5 * (second[l] + first[l]);
}

template <class Term, bool Pair, class T>
TESS_AVX2_INLINE void column(const T* X, int32_t m, int32_t split, const T* pivot,
                             const int32_t* order, int32_t begin, int32_t end, double gamma,
                             double* out) {
    const __m256d negGamma = _mm256_set1_pd(-gamma);
    int32_t j = begin;
    for (; end - j >= kBlock; j += kBlock)
        columnBlock<Term, Pair, kGroups>(X, m, split, pivot, order, j, kBlock, end, negGamma, out);
    for (; j < end; j += kLanes) {
        const int count = end - j < kLanes ? end - j : kLanes;
        columnBlock<Term, Pair, 1>(X, m, split, pivot, order, j, count, j, negGamma, out);
    }
}

// The chi-squared columns of points held as bytes skip the division where
// the pivot's value is 0, the term being the lane's own widened value: the
// batches and steps of avx512_columns.cpp (which says why it is exact), four
// points a vector.
constexpr int kByteBatchBlocks = 32;
constexpr int kByteBatch = kLanes * kByteBatchBlocks;

// d[g] gains the terms of features f .. f + 3 for the blocks g < blocks of
// the points p[4g + l]; bit c of Zero set: the pivot's feature f + c is 0.
template <int Zero>
TESS_AVX2 void byteStep(const uint8_t* pivot, const uint8_t* const* p, int blocks, int32_t f,
                        __m256d* d) {
    __m256d a[4];
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) a[c] = broadcast(pivot + f + c);
    for (int g = 0; g < blocks; ++g) {
        __m256d b[4];
        loadTransposed(p + kLanes * g, f, b);
        __m256d acc = d[g];
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c)
            acc = (Zero >> c) & 1 ? _mm256_add_pd(acc, b[c]) : Chi2Term::add(acc, a[c], b[c]);
        d[g] = acc;
    }
}

using ByteStep = void (*)(const uint8_t*, const uint8_t* const*, int, int32_t, __m256d*);
// The step of each pattern of zeros.
constexpr ByteStep kByteSteps[16] = {&byteStep<0>,  &byteStep<1>,  &byteStep<2>,  &byteStep<3>,
                                     &byteStep<4>,  &byteStep<5>,  &byteStep<6>,  &byteStep<7>,
                                     &byteStep<8>,  &byteStep<9>,  &byteStep<10>, &byteStep<11>,
                                     &byteStep<12>, &byteStep<13>, &byteStep<14>, &byteStep<15>};

// d[g] = the chi-squared distances over features [f0, f1) from pivot to
// the points p[4g + l], g < blocks. The nextCount points next[0..] are
// fetched into the cache on the way, a share of them on each step.
TESS_AVX2_INLINE void byteDistances(const uint8_t* pivot, const uint8_t* const* p, int blocks,
                                    int32_t f0, int32_t f1, int32_t m, __m256d* d,
                                    const uint8_t* const* next, int nextCount) {
    for (int g = 0; g < blocks; ++g) d[g] = _mm256_setzero_pd();
    const int32_t steps = (f1 - f0) / 4;
    int32_t f = f0;
    for (int32_t s = 0; s < steps; ++s, f += 4) {
        for (int l = nextCount * s / steps; l < nextCount * (s + 1) / steps; ++l)
            for (int32_t line = 0; line < m; line += 64)
                _mm_prefetch(reinterpret_cast<const char*>(next[l] + line), _MM_HINT_T0);
        const int zero = (pivot[f] == 0) | (pivot[f + 1] == 0) << 1 | (pivot[f + 2] == 0) << 2 |
                         (pivot[f + 3] == 0) << 3;
        kByteSteps[zero](pivot, p, blocks, f, d);
    }
    for (; f < f1; ++f) {
        const bool zero = pivot[f] == 0;
        const __m256d a = broadcast(pivot + f);
        for (int g = 0; g < blocks; ++g) {
            const uint8_t* const* q = p + kLanes * g;
            const __m256d b = _mm256_set_pd(q[3][f], q[2][f], q[1][f], q[0][f]);
            d[g] = zero ? _mm256_add_pd(d[g], b) : Chi2Term::add(d[g], a, b);
        }
    }
}

// The chi-squared column (Pair false) or the two-block one (Pair true) of
// points held as bytes, as column() gives it.
template <bool Pair>
TESS_AVX2_INLINE void byteChi2Column(const uint8_t* X, int32_t m, int32_t split,
                                     const uint8_t* pivot, const int32_t* order, int32_t begin,
                                     int32_t end, double gamma, double* out) {
    const __m256d negGamma = _mm256_set1_pd(-gamma);
    const uint8_t* p[kByteBatch];
    const uint8_t* next[kByteBatch];
    alignas(32) double first[kByteBatch];
    alignas(32) double second[kByteBatch];
    __m256d d[kByteBatchBlocks];
    for (int32_t j = begin; j < end; j += kByteBatch) {
        const int count = end - j < kByteBatch ? end - j : kByteBatch;
        const int blocks = (count + kLanes - 1) / kLanes;
        orderedPoints<kByteBatchBlocks>(X, m, order, j, count, p);
        const int nextCount = end - (j + count) < kByteBatch ? end - (j + count) : kByteBatch;
        if (nextCount > 0) orderedPoints<kByteBatchBlocks>(X, m, order, j + count, nextCount, next);
        byteDistances(pivot, p, blocks, 0, Pair ? split : m, m, d, next, nextCount);
        for (int g = 0; g < blocks; ++g) kernelValues(negGamma, d[g], first + kLanes * g);
        if (!Pair) {
            for (int l = 0; l < count; ++l) out[j + l] = first[l];
            continue;
        }
        byteDistances(pivot, p, blocks, split, m, m, d, nullptr, 0);
        for (int g = 0; g < blocks; ++g) kernelValues(negGamma, d[g], second + kLanes * g);
        for (int l = 0; l < count; ++l) out[j + l] = 0.5 * (second[l] + first[l]);
    }
}

}  // namespace

template <class T>
TESS_AVX2 void chi2Column(const T* X, int32_t m, const T* pivot, const int32_t* order,
                          int32_t begin, int32_t end, double gamma, double* out) {
    if constexpr (std::is_same_v<T, uint8_t>)
        byteChi2Column<false>(X, m, 0, pivot, order, begin, end, gamma, out);
    else
        column<Chi2Term, false>(X, m, 0, pivot, order, begin, end, gamma, out);
}

template <class T>
TESS_AVX2 void rbfColumn(const T* X, int32_t m, const T* pivot, const int32_t* order, int32_t begin,
                         int32_t end, double gamma, double* out) {
    column<SquareTerm, false>(X, m, 0, pivot, order, begin, end, gamma, out);
}

template <class T>
TESS_AVX2 void pairColumn(const T* X, int32_t m, int32_t split, const T* pivot,
                          const int32_t* order, int32_t begin, int32_t end, double gamma,
                          double* out) {
    if constexpr (std::is_same_v<T, uint8_t>)
        byteChi2Column<true>(X, m, split, pivot, order, begin, end, gamma, out);
    else
        column<Chi2Term, true>(X, m, split, pivot, order, begin, end, gamma, out);
}

namespace {

// Pivots worked on together in the Gram matrix: each point's features are
// loaded and transposed once for all of them.
constexpr int kPivots = 4;

// v[k][l] = exp(-gamma * D(pivot k, point l)) for k < Pivots and l < count
// (count <= 4), pivot k the point i0 + k of Y, point l the point j0 + l of X
// (lanes past count repeat the last point).
template <int Pivots, class TY, class TX>
TESS_AVX2_INLINE void tileValues(const TY* Y, int32_t i0, const TX* X, int32_t j0, int32_t m,
                                 int count, __m256d negGamma, double (*v)[kLanes]) {
    const TY* pivots[Pivots];
#pragma GCC unroll 8
    for (int k = 0; k < Pivots; ++k) pivots[k] = Y + static_cast<int64_t>(i0 + k) * m;
    const TX* p[kLanes];
    consecutivePoints(X, m, j0, count, p);
    __m256d d[Pivots];
    clear<Pivots>(d);
    accumulate<Chi2Term, Pivots, 1>(pivots, p, 0, m, d);
#pragma GCC unroll 8
    for (int k = 0; k < Pivots; ++k) kernelValues(negGamma, d[k], v[k]);
}

// Gram entries (i0 + k, j0 + l) for k < Pivots and l < count (count <= 4),
// all below the diagonal (j0 > i0 + Pivots - 1 or Pivots = 1): written to
// column i0 + k and, with the same bits, to row i0 + k.
template <int Pivots, class T>
TESS_AVX2_INLINE void gramTile(const T* X, int32_t m, int64_t N, int32_t i0, int32_t j0, int count,
                               __m256d negGamma, double* K) {
    alignas(32) double v[Pivots][kLanes];
    tileValues<Pivots>(X, i0, X, j0, m, count, negGamma, v);
    for (int k = 0; k < Pivots; ++k) {
        double* column = K + static_cast<int64_t>(i0 + k) * N;
        for (int l = 0; l < count; ++l) column[j0 + l] = v[k][l];
    }
    for (int l = 0; l < count; ++l) {
        double* row = K + static_cast<int64_t>(j0 + l) * N + i0;
        for (int k = 0; k < Pivots; ++k) row[k] = v[k][l];
    }
}

// Every entry (i, j), j > i, of pivot i alone.
template <class T>
TESS_AVX2_INLINE void gramRest(const T* X, int32_t m, int64_t N, int32_t i, int32_t jBegin,
                               int32_t jEnd, __m256d negGamma, double* K) {
    for (int32_t j = jBegin; j < jEnd; j += kLanes) {
        const int count = jEnd - j < kLanes ? jEnd - j : kLanes;
        gramTile<1>(X, m, N, i, j, count, negGamma, K);
    }
}

}  // namespace

template <class T>
TESS_AVX2 void gramRows(const T* X, int32_t m, int32_t n, double gamma, int32_t iBegin,
                        int32_t iEnd, double* K) {
    const int64_t N = n;
    const __m256d negGamma = _mm256_set1_pd(-gamma);
    for (int32_t i = iBegin; i < iEnd; ++i) K[static_cast<int64_t>(i) * N + i] = kKernelDiagonal;
    int32_t i0 = iBegin;
    for (; iEnd - i0 >= kPivots; i0 += kPivots) {
        // Pairs within the panel of pivots, then the panel against every
        // later point.
        for (int32_t k = 0; k + 1 < kPivots; ++k)
            gramRest(X, m, N, i0 + k, i0 + k + 1, i0 + kPivots, negGamma, K);
        for (int32_t j = i0 + kPivots; j < n; j += kLanes) {
            const int count = n - j < kLanes ? n - j : kLanes;
            gramTile<kPivots>(X, m, N, i0, j, count, negGamma, K);
        }
    }
    for (; i0 < iEnd; ++i0) gramRest(X, m, N, i0, i0 + 1, n, negGamma, K);
}

namespace {

// Entries (i0 + l, j0 + k) of the cross kernel for k < Pivots and l < count
// (count <= 4): pivots are the points j0 .. of Y, written to their columns.
template <int Pivots, class TX, class TY>
TESS_AVX2_INLINE void crossTile(const TX* X, int32_t nx, const TY* Y, int32_t m, int32_t j0,
                                int32_t i0, int count, __m256d negGamma, double* K) {
    alignas(32) double v[Pivots][kLanes];
    tileValues<Pivots>(Y, j0, X, i0, m, count, negGamma, v);
    for (int k = 0; k < Pivots; ++k) {
        double* column = K + static_cast<int64_t>(j0 + k) * nx + i0;
        for (int l = 0; l < count; ++l) column[l] = v[k][l];
    }
}

// Columns j0 .. j0 + Pivots - 1 of the cross kernel, every row.
template <int Pivots, class TX, class TY>
TESS_AVX2_INLINE void crossPanel(const TX* X, int32_t nx, const TY* Y, int32_t m, int32_t j0,
                                 __m256d negGamma, double* K) {
    for (int32_t i = 0; i < nx; i += kLanes) {
        const int count = nx - i < kLanes ? nx - i : kLanes;
        crossTile<Pivots>(X, nx, Y, m, j0, i, count, negGamma, K);
    }
}

}  // namespace

template <class TX, class TY>
TESS_AVX2 void crossGramMatrix(const TX* X, int32_t nx, const TY* Y, int32_t ny, int32_t m,
                               double gamma, double* K) {
    const __m256d negGamma = _mm256_set1_pd(-gamma);
    int32_t j0 = 0;
    for (; ny - j0 >= kPivots; j0 += kPivots) crossPanel<kPivots>(X, nx, Y, m, j0, negGamma, K);
    for (; j0 < ny; ++j0) crossPanel<1>(X, nx, Y, m, j0, negGamma, K);
}

#define TESS_AVX2_COLUMNS(T)                                                                       \
    template void chi2Column(const T*, int32_t, const T*, const int32_t*, int32_t, int32_t,        \
                             double, double*);                                                     \
    template void rbfColumn(const T*, int32_t, const T*, const int32_t*, int32_t, int32_t, double, \
                            double*);                                                              \
    template void pairColumn(const T*, int32_t, int32_t, const T*, const int32_t*, int32_t,        \
                             int32_t, double, double*);                                            \
    template void gramRows(const T*, int32_t, int32_t, double, int32_t, int32_t, double*);         \
    template void crossGramMatrix(const T*, int32_t, const T*, int32_t, int32_t, double, double*);
TESS_FOR_EACH_INPUT_TYPE(TESS_AVX2_COLUMNS)
// Points of any type against pivots held as doubles.
template void crossGramMatrix(const uint8_t*, int32_t, const double*, int32_t, int32_t, double,
                              double*);
template void crossGramMatrix(const float*, int32_t, const double*, int32_t, int32_t, double,
                              double*);

}  // namespace avx2
}  // namespace tess
