#include "byte_values.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tess {

bool holdsBytes(const double* values, int64_t count) {
    // A whole cache is checked before the loop (0.1 s a pass over 64M values
    // one at a time, std::floor being a call on the baseline processor), so
    // two values a step in runs without a branch each: 0 <= v <= 255 is an
    // integer exactly when adding and taking away 2^52 gives it back, and
    // -0.0 is told from +0.0 by its sign bit.
    constexpr double kTwoTo52 = 4503599627370496.0;
    int64_t i = 0;
#if defined(__SSE2__)
    constexpr int64_t kRun = 4096;
    const __m128d shift = _mm_set1_pd(kTwoTo52);
    const __m128d low = _mm_setzero_pd();
    const __m128d high = _mm_set1_pd(255.0);
    for (; i + 2 <= count;) {
        const int64_t end = std::min(count & ~int64_t{1}, i + kRun);
        __m128d all = _mm_castsi128_pd(_mm_set1_epi32(-1));
        __m128d signs = _mm_setzero_pd();
        for (; i < end; i += 2) {
            const __m128d v = _mm_loadu_pd(values + i);
            const __m128d whole = _mm_sub_pd(_mm_add_pd(v, shift), shift);
            const __m128d inRange = _mm_and_pd(_mm_cmpge_pd(v, low), _mm_cmple_pd(v, high));
            all = _mm_and_pd(all, _mm_and_pd(inRange, _mm_cmpeq_pd(whole, v)));
            signs = _mm_or_pd(signs, v);
        }
        if (_mm_movemask_pd(all) != 3 || _mm_movemask_pd(signs) != 0) return false;
    }
#endif
    for (; i < count; ++i) {
        const double v = values[i];
        if (!(v >= 0.0 && v <= 255.0) || (v + kTwoTo52) - kTwoTo52 != v || std::signbit(v))
            return false;
    }
    return true;
}

}  // namespace tess
