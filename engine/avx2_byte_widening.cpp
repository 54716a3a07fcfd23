// AVX2 byte widening: eight bytes zero-extended to 32-bit integers, then
// converted to doubles four at a time (exact). Only the function marked
// TESS_AVX2 uses AVX2; the file is compiled for the baseline processor.
#include <immintrin.h>

#include <cstring>

#include "avx2_target.h"
#include "byte_widening.h"

namespace tess {
namespace avx2 {

TESS_AVX2 void widenBytes(const uint8_t* bytes, int32_t M, double* out) {
    int32_t f = 0;
    for (; f + 8 <= M; f += 8) {
        int64_t eight;
        std::memcpy(&eight, bytes + f, sizeof eight);
        const __m256i wide = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(eight));
        _mm256_storeu_pd(out + f, _mm256_cvtepi32_pd(_mm256_castsi256_si128(wide)));
        _mm256_storeu_pd(out + f + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(wide, 1)));
    }
    for (; f < M; ++f) out[f] = static_cast<double>(bytes[f]);
}

}  // namespace avx2
}  // namespace tess
