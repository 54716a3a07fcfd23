#include "auto_gamma.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "distances.h"
#include "kernel_functions.h"

namespace tess {
namespace {

template <class T>
float autoGammaOf(const T* X, int32_t n, int32_t m) {
    if (n < 2)
        throw std::invalid_argument("the automatic gamma needs at least 2 points, got " +
                                    std::to_string(n));
    const int32_t s = std::min(n, kAutoGammaSample);
    double sum = 0.0;
    for (int32_t i = 0; i < s; ++i)
        for (int32_t j = i + 1; j < s; ++j)
            sum = sum + chi2Distance(pointAt(X, m, i), pointAt(X, m, j), m);
    const double pairs = static_cast<double>(s) * static_cast<double>(s - 1) / 2.0;
    const double mean = sum / pairs;
    const float gamma = static_cast<float>(1.0 / mean);
    if (!(mean > 0.0) || !std::isfinite(mean) || !std::isfinite(gamma)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the automatic gamma needs a positive finite mean chi-squared distance "
                      "between the first %d points, got %.17g",
                      s, mean);
        throw std::invalid_argument(text);
    }
    return gamma;
}

}  // namespace

float autoGamma(const double* X, int32_t n, int32_t m) {
    return autoGammaOf(X, n, m);
}
float autoGamma(const uint8_t* X, int32_t n, int32_t m) {
    return autoGammaOf(X, n, m);
}
float autoGamma(const float* X, int32_t n, int32_t m) {
    return autoGammaOf(X, n, m);
}

}  // namespace tess
