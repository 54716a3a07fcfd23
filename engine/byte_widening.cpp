#include "byte_widening.h"

#include "simd_dispatch.h"

namespace tess {
namespace {

// A table of the 256 values: one load a value, where a scalar conversion of
// each byte would wait on the one before it (the conversion instruction
// keeps the rest of its destination register).
struct ByteValues {
    double of[256];
    ByteValues() {
        for (int v = 0; v < 256; ++v) of[v] = static_cast<double>(v);
    }
};

}  // namespace

void widenBytesPlain(const uint8_t* bytes, int32_t M, double* out) {
    static const ByteValues values;
    for (int32_t f = 0; f < M; ++f) out[f] = values.of[bytes[f]];
}

void widenBytes(const uint8_t* bytes, int32_t M, double* out) {
    using Widen = void (*)(const uint8_t*, int32_t, double*);
    static constexpr Widen byPath[kSimdPathCount] = {&widenBytesPlain, &avx2::widenBytes,
                                                     &avx512::widenBytes};
    forActivePath(byPath)(bytes, M, out);
}

}  // namespace tess
