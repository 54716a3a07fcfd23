// The marks of avx512_target.h alone, for headers that declare AVX-512
// functions (a template's first declaration must carry its target, so that
// its instantiations get it) without taking that file's warning settings.
#pragma once

#define TESS_AVX512 __attribute__((target("avx2,avx512f")))
#define TESS_AVX512_INLINE __attribute__((target("avx2,avx512f"), always_inline)) inline
