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

// An input type named at run time, as a front end learns it from its host.
enum class InputType { Uint8, Float, Double };

// work(p) with p = data as a pointer to type's elements (const uint8_t*,
// const float* or const double*); returns what work returns.
template <class Work>
auto withInputType(InputType type, const void* data, Work&& work) {
    switch (type) {
        case InputType::Uint8:
            return work(static_cast<const uint8_t*>(data));
        case InputType::Float:
            return work(static_cast<const float*>(data));
        case InputType::Double:
            break;
    }
    return work(static_cast<const double*>(data));
}

}  // namespace tess

// X(T) for each input type: the explicit instantiations of the kernels.
#define TESS_FOR_EACH_INPUT_TYPE(X) X(uint8_t) X(float) X(double)
