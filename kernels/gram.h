// The full chi-squared Gram matrix.
#pragma once

#include <cstdint>

namespace tess {

// K (n x n, column-major, 64-bit indices) receives exp(-gamma * D(i, j)) for
// every pair: the diagonal is written as 1.0, never evaluated; each unordered
// pair is evaluated once, column by column, and stored in both triangles.
// X holds n points of m values, point-major, stored as uint8, float or
// double (input_types.h: every type gives the bits of its float64 copy). Takes the twin of the
// active path (simd_dispatch.h: AVX-512, AVX2 or plain); the rows are shared among teamSize()
// threads (thread_count.h), a few at a time; the bits are those of gramMatrixPlain either way.
// Float64 and float32 points that are all bytes run as bytes where it pays
// (narrowed_input.h).
// Allocates the threads, and n * m bytes when the points are narrowed; throws std::invalid_argument
// for a bad TESS_THREADS or TESS_SIMD.
template <class T>
void gramMatrix(const T* X, int32_t m, int32_t n, double gamma, double* K);

// The plain loop that defines the arithmetic of gramMatrix, on the calling
// thread.
template <class T>
void gramMatrixPlain(const T* X, int32_t m, int32_t n, double gamma, double* K);

// The kernel of the nx points of X against the ny points of Y (m values each,
// point-major; Y of X's type, or double for any X): K (nx x ny, column-major,
// 64-bit indices) receives
// exp(-gamma * D(y_j, x_i)) at j * nx + i, every entry evaluated (a point
// against itself too). Takes the active path (simd_dispatch.h);
// the columns are shared among teamSize() threads (thread_count.h), four at
// a time; the bits are those of crossGramMatrixPlain either way. Points
// that are all bytes run as bytes where it pays (narrowed_input.h: X, and
// Y with it when Y is float32). Allocates the threads and the
// narrowed bytes; throws std::invalid_argument for a bad TESS_THREADS.
template <class TX, class TY>
void crossGramMatrix(const TX* X, int32_t nx, const TY* Y, int32_t ny, int32_t m, double gamma,
                     double* K);

// The plain loop that defines the arithmetic of crossGramMatrix: column j,
// then row i, Chi2Kernel{gamma, m}(y_j, x_i).
template <class TX, class TY>
void crossGramMatrixPlain(const TX* X, int32_t nx, const TY* Y, int32_t ny, int32_t m, double gamma,
                          double* K);

namespace detail {
// gramMatrix on X as it is, never narrowed to bytes (narrowed_input.h): the
// float64 figures of the benchmarks.
template <class T>
void gramMatrixOnActivePath(const T* X, int32_t m, int32_t n, double gamma, double* K);
}  // namespace detail

}  // namespace tess
