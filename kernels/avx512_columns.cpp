// AVX-512 kernel columns and Gram matrix. Only the functions marked
// TESS_AVX512 use AVX-512 instructions; the file is compiled for the baseline
// processor (see avx2_columns.cpp).
//
// Eight points go in the eight lanes of a vector, each lane adding its terms
// in increasing feature order as the plain loop does. Four features of eight
// points are loaded (one 256-bit load a point) and transposed in registers:
// two unpacks and two lane shuffles give feature f .. f + 3 of points 0..7.
// The zero-sum rule of the chi-squared term is a masked division: where
// a + b == 0.0 the quotient keeps (a - b)^2, which is what a division by 1.0
// gives (the sum is zero only for finite a and b, so the square is finite).
//
// Points stored as uint8 or float take the same code: only the lane loaders
// below differ, widening each feature to double (exactly) as it is loaded.
#include "avx512_columns.h"

#include <immintrin.h>

#include <cstring>
#include <type_traits>

#include "avx512_target.h"
#include "exp_cutoff.h"
#include "input_types.h"
#include "kernel_functions.h"

namespace tess {
namespace avx512 {
namespace {

constexpr int kLanes = 8;

// d + (a - b)^2 / s per lane, s = a + b or 1.0 where a + b == 0.0 (-0.0
// included; NaN compares unequal and is divided by, as in the plain loop).
struct Chi2Term {
    TESS_AVX512_INLINE static __m512d add(__m512d d, __m512d a, __m512d b) {
        const __m512d diff = _mm512_sub_pd(a, b);
        const __m512d sum = _mm512_add_pd(a, b);
        const __m512d q = _mm512_mul_pd(diff, diff);
        const __mmask8 divide = _mm512_cmp_pd_mask(sum, _mm512_setzero_pd(), _CMP_NEQ_UQ);
        return _mm512_add_pd(d, _mm512_mask_div_pd(q, divide, q, sum));
    }
};

// e + (a - b) * (a - b) per lane.
struct SquareTerm {
    TESS_AVX512_INLINE static __m512d add(__m512d e, __m512d a, __m512d b) {
        const __m512d diff = _mm512_sub_pd(a, b);
        return _mm512_add_pd(e, _mm512_mul_pd(diff, diff));
    }
};

// The lane loaders: p[0..3] widened to doubles.
TESS_AVX512_INLINE __m256d loadFour(const double* p) {
    return _mm256_loadu_pd(p);
}
TESS_AVX512_INLINE __m256d loadFour(const float* p) {
    return _mm256_cvtps_pd(_mm_loadu_ps(p));
}
TESS_AVX512_INLINE __m256d loadFour(const uint8_t* p) {
    int32_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
}

// [lo[0..3], hi[0..3]]
template <class T>
TESS_AVX512_INLINE __m512d loadQuads(const T* lo, const T* hi) {
    return _mm512_insertf64x4(_mm512_castpd256_pd512(loadFour(lo)), loadFour(hi), 1);
}

// v[c] = feature f + c (c < 4) of the eight points q[0..7], lane l point l.
template <class T>
TESS_AVX512_INLINE void loadTransposed(const T* const* q, int32_t f, __m512d* v) {
    const __m512d r02 = loadQuads(q[0] + f, q[2] + f);
    const __m512d r13 = loadQuads(q[1] + f, q[3] + f);
    const __m512d r46 = loadQuads(q[4] + f, q[6] + f);
    const __m512d r57 = loadQuads(q[5] + f, q[7] + f);
    // Features f, f+2 (lo) and f+1, f+3 (hi) of the pairs (0 1), (2 3), ...
    const __m512d lo03 = _mm512_unpacklo_pd(r02, r13);
    const __m512d hi03 = _mm512_unpackhi_pd(r02, r13);
    const __m512d lo47 = _mm512_unpacklo_pd(r46, r57);
    const __m512d hi47 = _mm512_unpackhi_pd(r46, r57);
    v[0] = _mm512_shuffle_f64x2(lo03, lo47, _MM_SHUFFLE(2, 0, 2, 0));
    v[1] = _mm512_shuffle_f64x2(hi03, hi47, _MM_SHUFFLE(2, 0, 2, 0));
    v[2] = _mm512_shuffle_f64x2(lo03, lo47, _MM_SHUFFLE(3, 1, 3, 1));
    v[3] = _mm512_shuffle_f64x2(hi03, hi47, _MM_SHUFFLE(3, 1, 3, 1));
}

// Feature f of the eight points q[0..7].
template <class T>
TESS_AVX512_INLINE __m512d loadFeature(const T* const* q, int32_t f) {
    return _mm512_set_pd(q[7][f], q[6][f], q[5][f], q[4][f], q[3][f], q[2][f], q[1][f], q[0][f]);
}

// d[k * Groups + g] gains the terms of features f .. f + Count - 1 of pivot
// k, b[c] holding feature f + c of group g's eight points; the pivot is the
// left operand of every term.
template <class Term, int Pivots, int Groups, int Count, class TP>
TESS_AVX512_INLINE void addTerms(const TP* const* pivots, int32_t f, const __m512d* b, int g,
                                 __m512d* d) {
#pragma GCC unroll 8
    for (int k = 0; k < Pivots; ++k) {
        __m512d acc = d[k * Groups + g];
#pragma GCC unroll 4
        for (int c = 0; c < Count; ++c)
            acc = Term::add(acc, _mm512_set1_pd(static_cast<double>(pivots[k][f + c])), b[c]);
        d[k * Groups + g] = acc;
    }
}

// Adds the terms of features [f0, f1) to d[k * Groups + g] for pivot
// pivots[k] and the points p[8g .. 8g + 7]. When next is given, the same
// features of the Groups * 8 points next[0..] are fetched on the way, half of
// them on each of two steps of four features in every 64 bytes of features.
template <class Term, int Pivots, int Groups, class TP, class TX>
TESS_AVX512_INLINE void accumulate(const TP* const* pivots, const TX* const* p, int32_t f0,
                                   int32_t f1, __m512d* d, const TX* const* next = nullptr) {
    constexpr int kPoints = kLanes * Groups;
    constexpr int kStepsPerLine = 64 / (4 * sizeof(TX));
    int32_t f = f0;
    for (; f + 4 <= f1; f += 4) {
        const int step = ((f - f0) >> 2) % kStepsPerLine;
        if (next && step < 2) {
            const int half = step;
#pragma GCC unroll 16
            for (int l = 0; l < kPoints / 2; ++l)
                _mm_prefetch(reinterpret_cast<const char*>(next[half * (kPoints / 2) + l] + f),
                             _MM_HINT_T0);
        }
#pragma GCC unroll 4
        for (int g = 0; g < Groups; ++g) {
            __m512d b[4];
            loadTransposed(p + kLanes * g, f, b);
            addTerms<Term, Pivots, Groups, 4>(pivots, f, b, g, d);
        }
    }
    for (; f < f1; ++f) {
#pragma GCC unroll 4
        for (int g = 0; g < Groups; ++g) {
            const __m512d b[1] = {loadFeature(p + kLanes * g, f)};
            addTerms<Term, Pivots, Groups, 1>(pivots, f, b, g, d);
        }
    }
}

template <int Count>
TESS_AVX512_INLINE void clear(__m512d* d) {
#pragma GCC unroll 16
    for (int i = 0; i < Count; ++i) d[i] = _mm512_setzero_pd();
}

// exp((-gamma) * d) per lane, the product formed as in the plain kernel;
// when every lane's argument is below kExpZeroBelow all eight are +0.0
// without calling exp.
TESS_AVX512_INLINE void kernelValues(__m512d negGamma, __m512d d, double* v) {
    const __m512d arg = _mm512_mul_pd(negGamma, d);
    if (_mm512_cmp_pd_mask(arg, _mm512_set1_pd(kExpZeroBelow), _CMP_LT_OQ) == 0xFF) {
        _mm512_storeu_pd(v, _mm512_setzero_pd());
        return;
    }
    alignas(64) double a[kLanes];
    _mm512_store_pd(a, arg);
    for (int l = 0; l < kLanes; ++l) v[l] = expOrZero(a[l]);
}

// Pointers to the points at positions [j, j + count) of order (Points of
// them; lanes past count repeat the last point and are dropped).
template <int Points, class T>
TESS_AVX512_INLINE void orderedPoints(const T* X, int32_t m, const int32_t* order, int32_t j,
                                      int count, const T** p) {
#pragma GCC unroll 16
    for (int l = 0; l < Points; ++l)
        p[l] = X + static_cast<int64_t>(order[j + (l < count ? l : count - 1)]) * m;
}

// Groups of eight points in a column block. One: with a single pivot every
// feature costs a transposition as well as a term, and two or more groups
// measured slower (eight points a block ran 4-20 % faster than sixteen on
// AMD Zen 4, the next block's points fetched the same way).
constexpr int kGroups = 1;
constexpr int kBlock = kLanes * kGroups;

// Entries [j, j + count) of a column, count <= Groups * 8, of a kernel with
// one distance (Pair false) or of the two-block kernel (Pair true); points up
// to nextEnd are prefetched one block ahead.
template <class Term, bool Pair, int Groups, class T>
TESS_AVX512_INLINE void columnBlock(const T* X, int32_t m, int32_t split, const T* pivot,
                                    const int32_t* order, int32_t j, int count, int32_t nextEnd,
                                    __m512d negGamma, double* out) {
    constexpr int kPoints = kLanes * Groups;
    const T* p[kPoints];
    orderedPoints<kPoints>(X, m, order, j, count, p);
    const T* next[kPoints];
    const bool ahead = nextEnd - (j + count) >= kPoints;
    if (ahead) orderedPoints<kPoints>(X, m, order, j + count, kPoints, next);
    alignas(64) double first[kPoints];
    __m512d d[Groups];
    clear<Groups>(d);
    accumulate<Term, 1, Groups>(&pivot, p, 0, Pair ? split : m, d, ahead ? next : nullptr);
#pragma GCC unroll 4
    for (int g = 0; g < Groups; ++g) kernelValues(negGamma, d[g], first + kLanes * g);
    if (!Pair) {
        for (int l = 0; l < count; ++l) out[j + l] = first[l];
        return;
    }
    alignas(64) double second[kPoints];
    clear<Groups>(d);
    accumulate<Term, 1, Groups>(&pivot, p, split, m, d, ahead ? next : nullptr);
#pragma GCC unroll 4
    for (int g = 0; g < Groups; ++g) kernelValues(negGamma, d[g], second + kLanes * g);
    for (int l = 0; l < count; ++l) out[j + l] = 0.5 * (second[l] + first[l]);
}

template <class Term, bool Pair, class T>
TESS_AVX512_INLINE void column(const T* X, int32_t m, int32_t split, const T* pivot,
                               const int32_t* order, int32_t begin, int32_t end, double gamma,
                               double* out) {
    const __m512d negGamma = _mm512_set1_pd(-gamma);
    int32_t j = begin;
    for (; end - j >= kBlock; j += kBlock)
        columnBlock<Term, Pair, kGroups>(X, m, split, pivot, order, j, kBlock, end, negGamma, out);
    for (; j < end; j += kLanes) {
        const int count = end - j < kLanes ? end - j : kLanes;
        columnBlock<Term, Pair, 1>(X, m, split, pivot, order, j, count, j, negGamma, out);
    }
}

// The chi-squared columns of points held as bytes skip the division of a
// feature where the pivot's value is 0: (0 - v)^2 / (0 + v) is v exactly
// (v^2 is exact in double, and so is its quotient by v), and v = 0 adds 0 as
// the masked 0/0 term does, so the term is the lane's own widened value.
// Which features those are is the same for every point of the column, so
// the points go in batches of kByteBatch and the feature loop is the outer
// one: each step of four features picks, once for the whole batch, the
// step compiled for its pattern of zeros (no branch per term), and the
// lanes' sums stay in feature order.
constexpr int kByteBatchBlocks = 16;
constexpr int kByteBatch = kLanes * kByteBatchBlocks;

// d[g] gains the terms of features f .. f + 3 for the blocks g < blocks of
// the points p[8g + l]; bit c of Zero set: the pivot's feature f + c is 0.
template <int Zero>
TESS_AVX512 void byteStep(const uint8_t* pivot, const uint8_t* const* p, int blocks, int32_t f,
                          __m512d* d) {
    __m512d a[4];
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) a[c] = _mm512_set1_pd(static_cast<double>(pivot[f + c]));
    for (int g = 0; g < blocks; ++g) {
        __m512d b[4];
        loadTransposed(p + kLanes * g, f, b);
        __m512d acc = d[g];
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c)
            acc = (Zero >> c) & 1 ? _mm512_add_pd(acc, b[c]) : Chi2Term::add(acc, a[c], b[c]);
        d[g] = acc;
    }
}

using ByteStep = void (*)(const uint8_t*, const uint8_t* const*, int, int32_t, __m512d*);
// The step of each pattern of zeros.
constexpr ByteStep kByteSteps[16] = {&byteStep<0>,  &byteStep<1>,  &byteStep<2>,  &byteStep<3>,
                                     &byteStep<4>,  &byteStep<5>,  &byteStep<6>,  &byteStep<7>,
                                     &byteStep<8>,  &byteStep<9>,  &byteStep<10>, &byteStep<11>,
                                     &byteStep<12>, &byteStep<13>, &byteStep<14>, &byteStep<15>};

// d[g] = the chi-squared distances over features [f0, f1) from pivot to
// the points p[8g + l], g < blocks. The nextCount points next[0..] are
// fetched into the cache on the way, a share of them on each step.
TESS_AVX512_INLINE void byteDistances(const uint8_t* pivot, const uint8_t* const* p, int blocks,
                                      int32_t f0, int32_t f1, int32_t m, __m512d* d,
                                      const uint8_t* const* next, int nextCount) {
    for (int g = 0; g < blocks; ++g) d[g] = _mm512_setzero_pd();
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
        const __m512d a = _mm512_set1_pd(static_cast<double>(pivot[f]));
        for (int g = 0; g < blocks; ++g) {
            const __m512d b = loadFeature(p + kLanes * g, f);
            d[g] = zero ? _mm512_add_pd(d[g], b) : Chi2Term::add(d[g], a, b);
        }
    }
}

// The chi-squared column (Pair false) or the two-block one (Pair true) of
// points held as bytes, as column() gives it.
template <bool Pair>
TESS_AVX512_INLINE void byteChi2Column(const uint8_t* X, int32_t m, int32_t split,
                                       const uint8_t* pivot, const int32_t* order, int32_t begin,
                                       int32_t end, double gamma, double* out) {
    const __m512d negGamma = _mm512_set1_pd(-gamma);
    const uint8_t* p[kByteBatch];
    const uint8_t* next[kByteBatch];
    alignas(64) double first[kByteBatch];
    alignas(64) double second[kByteBatch];
    __m512d d[kByteBatchBlocks];
    for (int32_t j = begin; j < end; j += kByteBatch) {
        const int count = end - j < kByteBatch ? end - j : kByteBatch;
        const int blocks = (count + kLanes - 1) / kLanes;
        orderedPoints<kByteBatch>(X, m, order, j, count, p);
        const int nextCount = end - (j + count) < kByteBatch ? end - (j + count) : kByteBatch;
        if (nextCount > 0) orderedPoints<kByteBatch>(X, m, order, j + count, nextCount, next);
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
TESS_AVX512 void chi2Column(const T* X, int32_t m, const T* pivot, const int32_t* order,
                            int32_t begin, int32_t end, double gamma, double* out) {
    if constexpr (std::is_same_v<T, uint8_t>)
        byteChi2Column<false>(X, m, 0, pivot, order, begin, end, gamma, out);
    else
        column<Chi2Term, false>(X, m, 0, pivot, order, begin, end, gamma, out);
}

template <class T>
TESS_AVX512 void rbfColumn(const T* X, int32_t m, const T* pivot, const int32_t* order,
                           int32_t begin, int32_t end, double gamma, double* out) {
    column<SquareTerm, false>(X, m, 0, pivot, order, begin, end, gamma, out);
}

template <class T>
TESS_AVX512 void pairColumn(const T* X, int32_t m, int32_t split, const T* pivot,
                            const int32_t* order, int32_t begin, int32_t end, double gamma,
                            double* out) {
    if constexpr (std::is_same_v<T, uint8_t>)
        byteChi2Column<true>(X, m, split, pivot, order, begin, end, gamma, out);
    else
        column<Chi2Term, true>(X, m, split, pivot, order, begin, end, gamma, out);
}

namespace {

// Pivots worked on together in the Gram matrix and the cross kernel: each
// point's features are loaded and transposed once for all of them.
constexpr int kPivots = 8;

// v[k][l] = exp(-gamma * D(Y point i0 + k, X point j0 + l)) for k < Pivots
// and l < count (count <= 8; lanes past count repeat the last point).
template <int Pivots, class TY, class TX>
TESS_AVX512_INLINE void tileValues(const TY* Y, int32_t i0, const TX* X, int32_t j0, int32_t m,
                                   int count, __m512d negGamma, double (*v)[kLanes]) {
    const TY* pivots[Pivots];
#pragma GCC unroll 8
    for (int k = 0; k < Pivots; ++k) pivots[k] = Y + static_cast<int64_t>(i0 + k) * m;
    const TX* p[kLanes];
#pragma GCC unroll 8
    for (int l = 0; l < kLanes; ++l)
        p[l] = X + static_cast<int64_t>(j0 + (l < count ? l : count - 1)) * m;
    __m512d d[Pivots];
    clear<Pivots>(d);
    accumulate<Chi2Term, Pivots, 1>(pivots, p, 0, m, d);
#pragma GCC unroll 8
    for (int k = 0; k < Pivots; ++k) kernelValues(negGamma, d[k], v[k]);
}

// Gram entries (i0 + k, j0 + l), k < Pivots, l < count, all off the
// diagonal: to column i0 + k and, with the same bits, to row i0 + k.
template <int Pivots, class T>
TESS_AVX512_INLINE void gramTile(const T* X, int32_t m, int64_t N, int32_t i0, int32_t j0,
                                 int count, __m512d negGamma, double* K) {
    alignas(64) double v[Pivots][kLanes];
    tileValues<Pivots>(X, i0, X, j0, m, count, negGamma, v);
    for (int k = 0; k < Pivots; ++k) {
        double* out = K + static_cast<int64_t>(i0 + k) * N + j0;
        for (int l = 0; l < count; ++l) out[l] = v[k][l];
    }
    if (Pivots < kLanes) {
        for (int l = 0; l < count; ++l) {
            double* out = K + static_cast<int64_t>(j0 + l) * N + i0;
            for (int k = 0; k < Pivots; ++k) out[k] = v[k][l];
        }
        return;
    }
    // The mirrored rows: transposed in the L1 cache first, then one vector
    // store a row (eight scalar stores to a line that misses the cache would
    // fill the store buffer).
    alignas(64) double t[kLanes][kLanes];
    for (int k = 0; k < kLanes; ++k)
        for (int l = 0; l < kLanes; ++l) t[l][k] = v[k][l];
    for (int l = 0; l < count; ++l)
        _mm512_storeu_pd(K + static_cast<int64_t>(j0 + l) * N + i0, _mm512_load_pd(t[l]));
}

// Entries (i, j) of pivot i alone for j in [jBegin, jEnd).
template <class T>
TESS_AVX512_INLINE void pivotAlone(const T* X, int32_t m, int64_t N, int32_t i, int32_t jBegin,
                                   int32_t jEnd, __m512d negGamma, double* K) {
    for (int32_t j = jBegin; j < jEnd; j += kLanes)
        gramTile<1>(X, m, N, i, j, jEnd - j < kLanes ? jEnd - j : kLanes, negGamma, K);
}

}  // namespace

template <class T>
TESS_AVX512 void gramRows(const T* X, int32_t m, int32_t n, double gamma, int32_t iBegin,
                          int32_t iEnd, double* K) {
    const int64_t N = n;
    const __m512d negGamma = _mm512_set1_pd(-gamma);
    for (int32_t i = iBegin; i < iEnd; ++i) K[i * N + i] = kKernelDiagonal;
    int32_t i0 = iBegin;
    for (; iEnd - i0 >= kPivots; i0 += kPivots) {
        // The pairs within the panel of pivots, then the panel against every
        // later point.
        for (int32_t k = 0; k + 1 < kPivots; ++k)
            pivotAlone(X, m, N, i0 + k, i0 + k + 1, i0 + kPivots, negGamma, K);
        for (int32_t j = i0 + kPivots; j < n; j += kLanes)
            gramTile<kPivots>(X, m, N, i0, j, n - j < kLanes ? n - j : kLanes, negGamma, K);
    }
    for (; i0 < iEnd; ++i0) pivotAlone(X, m, N, i0, i0 + 1, n, negGamma, K);
}

namespace {

// Columns j0 .. j0 + Pivots - 1 of the cross kernel (pivots the points of Y),
// every row, eight rows a tile.
template <int Pivots, class TX, class TY>
TESS_AVX512_INLINE void crossColumns(const TX* X, int32_t nx, const TY* Y, int32_t m, int32_t j0,
                                     __m512d negGamma, double* K) {
    alignas(64) double v[Pivots][kLanes];
    for (int32_t i = 0; i < nx; i += kLanes) {
        const int count = nx - i < kLanes ? nx - i : kLanes;
        tileValues<Pivots>(Y, j0, X, i, m, count, negGamma, v);
        for (int k = 0; k < Pivots; ++k) {
            double* out = K + static_cast<int64_t>(j0 + k) * nx + i;
            for (int l = 0; l < count; ++l) out[l] = v[k][l];
        }
    }
}

}  // namespace

template <class TX, class TY>
TESS_AVX512 void crossGramMatrix(const TX* X, int32_t nx, const TY* Y, int32_t ny, int32_t m,
                                 double gamma, double* K) {
    const __m512d negGamma = _mm512_set1_pd(-gamma);
    int32_t j0 = 0;
    for (; ny - j0 >= kPivots; j0 += kPivots) crossColumns<kPivots>(X, nx, Y, m, j0, negGamma, K);
    for (; j0 < ny; ++j0) crossColumns<1>(X, nx, Y, m, j0, negGamma, K);
}

#define TESS_AVX512_COLUMNS(T)                                                                     \
    template void chi2Column(const T*, int32_t, const T*, const int32_t*, int32_t, int32_t,        \
                             double, double*);                                                     \
    template void rbfColumn(const T*, int32_t, const T*, const int32_t*, int32_t, int32_t, double, \
                            double*);                                                              \
    template void pairColumn(const T*, int32_t, int32_t, const T*, const int32_t*, int32_t,        \
                             int32_t, double, double*);                                            \
    template void gramRows(const T*, int32_t, int32_t, double, int32_t, int32_t, double*);         \
    template void crossGramMatrix(const T*, int32_t, const T*, int32_t, int32_t, double, double*);
TESS_FOR_EACH_INPUT_TYPE(TESS_AVX512_COLUMNS)
// Points of any type against pivots held as doubles.
template void crossGramMatrix(const uint8_t*, int32_t, const double*, int32_t, int32_t, double,
                              double*);
template void crossGramMatrix(const float*, int32_t, const double*, int32_t, int32_t, double,
                              double*);

}  // namespace avx512
}  // namespace tess
