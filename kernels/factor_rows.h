// Factor rows of points outside a factorisation: the recurrence by which the
// in-memory factorisation computes the rows of G below its pivots, applied to
// new points against the triangle of the pivots.
#pragma once

#include <cstdint>

namespace tess {

// Z (n x r, column-major, 64-bit indices) holds on entry the kernel of n
// points against r pivots (column k: pivot k) and receives their factor
// rows: for each point i and k = 0 .. r-1 in turn,
//   z(i, k) = (K(i, k) - z(i, 0) L(k, 0) - ... - z(i, k-1) L(k, k-1)) / L(k, k),
// each product subtracted on its own in increasing t, then one division:
// the elimination and scaling steps of icdFactorPlain. L is r x r, column-
// major with leading dimension ldl (ldl = n of a factor G whose first r rows
// it is); only its lower triangle is read. Allocates nothing. Takes the active
// path (simd_dispatch.h); the bits are those of factorRowsPlain.
void factorRows(const double* L, int64_t ldl, int32_t r, double* Z, int32_t n);

// The plain loop that defines the arithmetic of factorRows.
void factorRowsPlain(const double* L, int64_t ldl, int32_t r, double* Z, int32_t n);

namespace avx2 {
// factorRows on the AVX2 path: four points a vector, each lane keeping the
// plain order. Call only when cpuHasAvx2() (simd_dispatch.h).
void factorRows(const double* L, int64_t ldl, int32_t r, double* Z, int32_t n);
}  // namespace avx2

namespace avx512 {
// factorRows on the AVX-512 path: eight points a vector, each lane keeping
// the plain order. Call only when cpuHasAvx512() (simd_dispatch.h).
void factorRows(const double* L, int64_t ldl, int32_t r, double* Z, int32_t n);
}  // namespace avx512

}  // namespace tess
