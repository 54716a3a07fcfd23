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

}  // namespace tess
