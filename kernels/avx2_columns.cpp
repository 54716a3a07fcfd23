// AVX2 kernel columns and Gram matrix. Only the functions marked TESS_AVX2
// use AVX2 instructions; this file is compiled for the baseline processor, so
// nothing it shares with other files (inline functions, templates of the
// standard library) is ever built with AVX2.
//
// Layout of the work: four points go in the four lanes of a vector (several
// such groups at once, to keep the divider busy). Each lane adds its terms in
// increasing feature order, exactly as the plain loop does for that point.
// The pivot's feature is broadcast; the four points' features are brought
// side by side two at a time: one 256-bit load takes features f, f+1 of
// points 0 and 2, another those of points 1 and 3, and an unpack pair turns
// them into feature f and feature f+1 of points 0..3.
#include "avx2_columns.h"

#include <immintrin.h>


#define TESS_AVX2 __attribute__((target("avx2")))
#define TESS_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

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
        const __m256d s = _mm256_blendv_pd(sum, _mm256_set1_pd(1.0), _mm256_cmp_pd(sum, zero, _CMP_EQ_OQ));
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

// [lo[0], lo[1], hi[0], hi[1]]
TESS_AVX2_INLINE __m256d loadPairs(const double* lo, const double* hi) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(lo)), _mm_loadu_pd(hi), 1);
}

// Adds the terms of features [f0, f1) to d[g] for the Groups * 4 points
// p[0..], lane l of group g holding point p[4g + l]. The pivot supplies the
// left operand of every term, as in the plain loop.
template <class Term, int Groups>
TESS_AVX2_INLINE void accumulate(const double* pivot, const double* const* p, int32_t f0,
                                 int32_t f1, __m256d* d) {
    int32_t f = f0;
    for (; f + 4 <= f1; f += 4) {
        const __m256d a0 = _mm256_broadcast_sd(pivot + f);
        const __m256d a1 = _mm256_broadcast_sd(pivot + f + 1);
        const __m256d a2 = _mm256_broadcast_sd(pivot + f + 2);
        const __m256d a3 = _mm256_broadcast_sd(pivot + f + 3);
        for (int g = 0; g < Groups; ++g) {
            const double* const* q = p + kLanes * g;
            const __m256d u02 = loadPairs(q[0] + f, q[2] + f);
            const __m256d u13 = loadPairs(q[1] + f, q[3] + f);
            const __m256d v02 = loadPairs(q[0] + f + 2, q[2] + f + 2);
            const __m256d v13 = loadPairs(q[1] + f + 2, q[3] + f + 2);
            __m256d acc = d[g];
            acc = Term::add(acc, a0, _mm256_unpacklo_pd(u02, u13));
            acc = Term::add(acc, a1, _mm256_unpackhi_pd(u02, u13));
            acc = Term::add(acc, a2, _mm256_unpacklo_pd(v02, v13));
            acc = Term::add(acc, a3, _mm256_unpackhi_pd(v02, v13));
            d[g] = acc;
        }
    }
    if (f + 2 <= f1) {
        const __m256d a0 = _mm256_broadcast_sd(pivot + f);
        const __m256d a1 = _mm256_broadcast_sd(pivot + f + 1);
        for (int g = 0; g < Groups; ++g) {
            const double* const* q = p + kLanes * g;
            const __m256d u02 = loadPairs(q[0] + f, q[2] + f);
            const __m256d u13 = loadPairs(q[1] + f, q[3] + f);
            d[g] = Term::add(d[g], a0, _mm256_unpacklo_pd(u02, u13));
            d[g] = Term::add(d[g], a1, _mm256_unpackhi_pd(u02, u13));
        }
        f += 2;
    }
    if (f < f1) {
        const __m256d a0 = _mm256_broadcast_sd(pivot + f);
        for (int g = 0; g < Groups; ++g) {
            const double* const* q = p + kLanes * g;
            d[g] = Term::add(d[g], a0, _mm256_set_pd(q[3][f], q[2][f], q[1][f], q[0][f]));
        }
    }
}

// The kernel value of each lane: exp((-gamma) * d), the product formed as
// in the plain kernel. When every lane's argument is below -746 the four
// values are +0.0 without calling exp.
TESS_AVX2_INLINE void kernelValues(__m256d negGamma, __m256d d, double* v) {
    const __m256d arg = _mm256_mul_pd(negGamma, d);
    if (_mm256_movemask_pd(_mm256_cmp_pd(arg, _mm256_set1_pd(-746.0), _CMP_LT_OQ)) == 0xF) {
        _mm256_storeu_pd(v, _mm256_setzero_pd());
        return;
    }
    alignas(32) double a[kLanes];
    _mm256_store_pd(a, arg);
    for (int l = 0; l < kLanes; ++l) v[l] = expOrZero(a[l]);
}

// Pointers to the points at positions [j, j + count) of order; lanes past
// count repeat the last point (their results are computed and dropped).
template <int Groups>
TESS_AVX2_INLINE void orderedPoints(const double* X, int32_t m, const int32_t* order, int32_t j,
                                    int count, const double** p) {
    for (int l = 0; l < kLanes * Groups; ++l) {
        const int32_t pos = j + (l < count ? l : count - 1);
        p[l] = X + static_cast<int64_t>(order[pos]) * m;
    }
}

// Points j .. j + count - 1 of X in their stored order, padded likewise.
template <int Groups>
TESS_AVX2_INLINE void consecutivePoints(const double* X, int32_t m, int32_t j, int count,
                                        const double** p) {
    for (int l = 0; l < kLanes * Groups; ++l) {
        const int64_t i = j + (l < count ? l : count - 1);
        p[l] = X + i * m;
    }
}

// Groups of points evaluated together in the main loop.
constexpr int kGroups = 2;
constexpr int kBlock = kLanes * kGroups;

// One block of up to Groups * 4 column entries of a single-distance kernel.
template <class Term, int Groups>
TESS_AVX2_INLINE void singleBlock(const double* X, int32_t m, const double* pivot,
                                  const int32_t* order, int32_t j, int count, __m256d negGamma,
                                  double* out) {
    const double* p[kLanes * Groups];
    orderedPoints<Groups>(X, m, order, j, count, p);
    __m256d d[Groups];
    for (int g = 0; g < Groups; ++g) d[g] = _mm256_setzero_pd();
    accumulate<Term, Groups>(pivot, p, 0, m, d);
    alignas(32) double v[kLanes * Groups];
    for (int g = 0; g < Groups; ++g) kernelValues(negGamma, d[g], v + kLanes * g);
    for (int l = 0; l < count; ++l) out[j + l] = v[l];
}

template <class Term>
TESS_AVX2_INLINE void singleColumn(const double* X, int32_t m, const double* pivot,
                                   const int32_t* order, int32_t begin, int32_t end, double gamma,
                                   double* out) {
    const __m256d negGamma = _mm256_set1_pd(-gamma);
    int32_t j = begin;
    for (; end - j >= kBlock; j += kBlock)
        singleBlock<Term, kGroups>(X, m, pivot, order, j, kBlock, negGamma, out);
    for (; j < end; j += kLanes) {
        const int count = end - j < kLanes ? end - j : kLanes;
        singleBlock<Term, 1>(X, m, pivot, order, j, count, negGamma, out);
    }
}

template <int Groups>
TESS_AVX2_INLINE void pairBlock(const double* X, int32_t m, int32_t split, const double* pivot,
                                const int32_t* order, int32_t j, int count, __m256d negGamma,
                                double* out) {
    const double* p[kLanes * Groups];
    orderedPoints<Groups>(X, m, order, j, count, p);
    __m256d d1[Groups];
    __m256d d2[Groups];
    for (int g = 0; g < Groups; ++g) d1[g] = d2[g] = _mm256_setzero_pd();
    accumulate<Chi2Term, Groups>(pivot, p, 0, split, d1);
    accumulate<Chi2Term, Groups>(pivot, p, split, m, d2);
    alignas(32) double first[kLanes * Groups];
    alignas(32) double second[kLanes * Groups];
    for (int g = 0; g < Groups; ++g) {
        kernelValues(negGamma, d1[g], first + kLanes * g);
        kernelValues(negGamma, d2[g], second + kLanes * g);
    }
    for (int l = 0; l < count; ++l) out[j + l] = 0.5 * (second[l] + first[l]);
}

}  // namespace

TESS_AVX2 void chi2Column(const double* X, int32_t m, const double* pivot, const int32_t* order,
                          int32_t begin, int32_t end, double gamma, double* out) {
    singleColumn<Chi2Term>(X, m, pivot, order, begin, end, gamma, out);
}

TESS_AVX2 void rbfColumn(const double* X, int32_t m, const double* pivot, const int32_t* order,
                         int32_t begin, int32_t end, double gamma, double* out) {
    singleColumn<SquareTerm>(X, m, pivot, order, begin, end, gamma, out);
}

TESS_AVX2 void pairColumn(const double* X, int32_t m, int32_t split, const double* pivot,
                          const int32_t* order, int32_t begin, int32_t end, double gamma,
                          double* out) {
    const __m256d negGamma = _mm256_set1_pd(-gamma);
    int32_t j = begin;
    for (; end - j >= kBlock; j += kBlock)
        pairBlock<kGroups>(X, m, split, pivot, order, j, kBlock, negGamma, out);
    for (; j < end; j += kLanes) {
        const int count = end - j < kLanes ? end - j : kLanes;
        pairBlock<1>(X, m, split, pivot, order, j, count, negGamma, out);
    }
}

namespace {

// Gram entries (i, j) for j in [j0, j0 + count): column i below the
// diagonal and, with the same bits, row i to the right of it.
template <int Groups>
TESS_AVX2_INLINE void gramBlock(const double* X, int32_t m, int64_t N, int32_t i, int32_t j0,
                                int count, __m256d negGamma, double* K) {
    const double* p[kLanes * Groups];
    consecutivePoints<Groups>(X, m, j0, count, p);
    __m256d d[Groups];
    for (int g = 0; g < Groups; ++g) d[g] = _mm256_setzero_pd();
    accumulate<Chi2Term, Groups>(X + static_cast<int64_t>(i) * m, p, 0, m, d);
    alignas(32) double v[kLanes * Groups];
    for (int g = 0; g < Groups; ++g) kernelValues(negGamma, d[g], v + kLanes * g);
    double* column = K + static_cast<int64_t>(i) * N;
    for (int l = 0; l < count; ++l) {
        const int64_t j = j0 + l;
        column[j] = v[l];
        K[j * N + i] = v[l];
    }
}

}  // namespace

TESS_AVX2 void gramMatrix(const double* X, int32_t m, int32_t n, double gamma, double* K) {
    const int64_t N = n;
    const __m256d negGamma = _mm256_set1_pd(-gamma);
    for (int32_t i = 0; i < n; ++i) {
        K[static_cast<int64_t>(i) * N + i] = 1.0;
        int32_t j = i + 1;
        for (; n - j >= kBlock; j += kBlock) gramBlock<kGroups>(X, m, N, i, j, kBlock, negGamma, K);
        for (; j < n; j += kLanes) {
            const int count = n - j < kLanes ? n - j : kLanes;
            gramBlock<1>(X, m, N, i, j, count, negGamma, K);
        }
    }
}

}  // namespace avx2
}  // namespace tess
