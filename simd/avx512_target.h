// Marks for functions that use AVX-512 F in files compiled for the baseline
// processor, as avx2_target.h does for AVX2: only the marked functions get
// AVX-512 code. Call such functions only when cpuHasAvx512()
// (simd_dispatch.h).
#pragma once

#include "avx512_attributes.h"

// GCC 12's AVX-512 intrinsics start their results from an "undefined"
// vector written as a self-initialised variable, which -Wmaybe-uninitialized
// reports at every use (GCC bug 105593, fixed in GCC 13). The files that
// include this header are the avx512_* twins alone, so the warning is off for
// them only.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
