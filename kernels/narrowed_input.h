// Float64 and float32 points that hold only bytes, run as bytes. Most users
// hold descriptor bytes (integers 0..255) in float64 matrices; as uint8 the
// same points take an eighth of the memory traffic, which is what bounds the
// in-memory kernels on many threads. Every byte widens to the double it came
// from, and the kernels read the points only through their widened values
// (input_types.h), so a narrowed run gives the bits of the run on the
// original values. The entry points (icd.h, gram.cpp) narrow where the work
// repays the check and the copy (narrowingPays); the plain loops, the
// reference, never narrow.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

namespace tess {

// The values of an array that are all bytes, as bytes: empty when some
// value is not an integer 0..255 (-0.0, NaN, infinities and fractions are
// not) or when the copy could not be had.
class NarrowedBytes {
  public:
    NarrowedBytes() = default;
    explicit NarrowedBytes(std::unique_ptr<uint8_t[]> bytes) : bytes_(std::move(bytes)) {}
    explicit operator bool() const { return bytes_ != nullptr; }
    const uint8_t* data() const { return bytes_.get(); }

  private:
    std::unique_ptr<uint8_t[]> bytes_;
};

// Values checked (and copied) by a thread at a time; the check stops after
// the chunk in which some thread found a value that is not a byte.
constexpr int64_t kNarrowChunk = int64_t{1} << 14;

// The count values as bytes when count > 0 and every one is an integer 0..255
// other than -0.0. Checked on teamSize(count, ...) threads (thread_count.h),
// kNarrowChunk values a task, stopping early once a value fails. Allocates
// count bytes (nothing when a value fails in the first chunk); an allocation
// that fails gives an empty result, not an exception. Throws
// std::invalid_argument for a bad TESS_THREADS.
NarrowedBytes narrowToBytes(const double* values, int64_t count);
NarrowedBytes narrowToBytes(const float* values, int64_t count);

// Whether narrowing `count` values pays for work that reads each of them
// `reads` times: the check and the copy cost about one read of the data
// from memory (1 ns a value on one thread), a byte column saves a fifth of
// a float64 one or more (the zero-pivot shortcut, avx512_columns.cpp).
// Measured on one thread (bench_simd, N = 100000): narrowed factorisations
// lost 20 % at rank 8, broke even at rank 32 and won from there.
constexpr int64_t kLeastReads = 32;

namespace detail {
// Whether every call narrows points that are bytes, whatever it pays: a
// link-time seam, defined weakly as false by the library; only the kernel
// tests define it otherwise, so that small cases run narrowed too.
bool narrowWheneverBytes();
}  // namespace detail

inline bool narrowingPays(int64_t count, int64_t reads) {
    return count > 0 && (reads >= kLeastReads || detail::narrowWheneverBytes());
}

// The Gram matrix and the cross kernel have no shortcut: their byte tiles
// are only faster when the float64 points do not stay in the cache. They
// narrow from kLeastTileValues values (4 MB of doubles; measured, one
// thread: 0.9x at 1 MB, even at 2 MB, 1.1x at 8 MB).
constexpr int64_t kLeastTileValues = int64_t{1} << 19;
inline bool tileNarrowingPays(int64_t count, int64_t reads) {
    return (count >= kLeastTileValues || detail::narrowWheneverBytes()) &&
           narrowingPays(count, reads);
}

// work(p) with p the values as bytes when T is double or float, `pays`
// holds and every value is a byte (narrowToBytes); otherwise work(values).
// Returns what work returns (the same type for both pointers).
template <class T, class Work>
auto withNarrowedInput(const T* values, int64_t count, bool pays, Work&& work) {
    if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
        if (pays) {
            const NarrowedBytes bytes = narrowToBytes(values, count);
            if (bytes) return work(bytes.data());
        }
    }
    return work(values);
}

}  // namespace tess
