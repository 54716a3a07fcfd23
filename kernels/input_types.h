// The element types the in-memory kernels read points in, as the callers
// hold them: uint8 (descriptor bytes), float and double. Every value of the
// first two widens to double exactly, and the kernels widen each feature
// before any arithmetic, so a point gives the bits of its float64 copy on
// every path; the data is never copied to doubles.
#pragma once

#include <cstdint>
#include <type_traits>

namespace tess {

template <class T>
constexpr bool kIsInputType =
    std::is_same_v<T, uint8_t> || std::is_same_v<T, float> || std::is_same_v<T, double>;

}  // namespace tess

// X(T) for each input type: the explicit instantiations of the kernels.
#define TESS_FOR_EACH_INPUT_TYPE(X) X(uint8_t) X(float) X(double)
