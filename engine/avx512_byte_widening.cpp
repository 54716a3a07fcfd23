// AVX-512 byte widening: sixteen bytes zero-extended to 32-bit integers, then
// converted to doubles eight at a time (exact); the last values through a
// masked load and masked stores. Only the function marked TESS_AVX512 uses
// AVX-512; the file is compiled for the baseline processor.
#include <immintrin.h>

#include "avx512_target.h"
#include "byte_widening.h"

namespace tess {
namespace avx512 {

TESS_AVX512 void widenBytes(const uint8_t* bytes, int32_t M, double* out) {
    for (int32_t f = 0; f < M; f += 16) {
        const int32_t left = M - f < 16 ? M - f : 16;
        const __mmask16 lanes = static_cast<__mmask16>((1u << left) - 1u);
        // A masked 32-bit load of the bytes, four at a time, would read past
        // the row; the byte loop stays in it.
        __m128i sixteen;
        if (left == 16) {
            sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + f));
        } else {
            alignas(16) uint8_t part[16] = {};
            for (int32_t l = 0; l < left; ++l) part[l] = bytes[f + l];
            sixteen = _mm_load_si128(reinterpret_cast<const __m128i*>(part));
        }
        const __m512i wide = _mm512_cvtepu8_epi32(sixteen);
        _mm512_mask_storeu_pd(out + f, static_cast<__mmask8>(lanes),
                              _mm512_cvtepi32_pd(_mm512_castsi512_si256(wide)));
        if (left > 8)
            _mm512_mask_storeu_pd(out + f + 8, static_cast<__mmask8>(lanes >> 8),
                                  _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(wide, 1)));
    }
}

}  // namespace avx512
}  // namespace tess
