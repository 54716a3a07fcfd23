// The fetching of a kernel batch's next points while the current ones are
// computed (the vector batches, avx2_chi2_single.cpp and
// avx512_chi2_single.cpp). Baseline instructions only, so that the copies
// the two files share are the same.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

namespace tess {

// Fetches the points next[0..count-1] at feature f into the cache, for a
// loop that calls it at every step of four features: doubles half of them
// at each step (each step's half in turn, so each cache line is asked for
// once), bytes all of them at every 64 features.
inline void fetchAhead(const double* const* next, int count, int32_t f) {
    const double* const* half = next + ((f >> 2) & 1) * (count / 2);
    for (int l = 0; l < count / 2; ++l)
        _mm_prefetch(reinterpret_cast<const char*>(half[l] + f), _MM_HINT_T0);
}
inline void fetchAhead(const uint8_t* const* next, int count, int32_t f) {
    if ((f & 63) != 0) return;
    for (int l = 0; l < count; ++l)
        _mm_prefetch(reinterpret_cast<const char*>(next[l] + f), _MM_HINT_T0);
}

// Fetches the bytes of the Count points next[0..] (m bytes each) spread
// over the steps of sixteen features of a loop over m, for a loop that calls
// it at every such step: at each, its share of the Count x ceil(m / 64)
// cache lines. All 128 lines of 64 points asked for at once outnumber the
// misses a core keeps in flight (some are dropped): read from memory, the
// AVX-512 batch of 64 ran at 3.1 G terms/s so, at 3.6 spread.
template <int Count>
inline void fetchAheadSpread(const uint8_t* const* next, int32_t f, int32_t m) {
    const int64_t steps = m / 16;
    const int64_t items = int64_t{Count} * ((m + 63) / 64);
    const int64_t step = f / 16;
    for (int64_t i = items * step / steps; i < items * (step + 1) / steps; ++i)
        _mm_prefetch(reinterpret_cast<const char*>(next[i % Count] + (i / Count) * 64),
                     _MM_HINT_T0);
}

}  // namespace tess
