// Marks for functions that use AVX2 in files compiled for the baseline
// processor: only the marked functions get AVX2 code, so inline functions
// and templates shared with other files are never built with it. Call such
// functions only when cpuHasAvx2() (simd_dispatch.h).
#pragma once

#define TESS_AVX2 __attribute__((target("avx2")))
#define TESS_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
