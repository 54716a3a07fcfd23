#include "auto_gamma.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "distances.h"
#include "kernel_functions.h"
#include "thread_count.h"
#include "thread_team.h"

namespace tess {
namespace {

// A thread takes at least this many pairs (about 4 ms of 128 features).
constexpr int64_t kLeastPairsEach = 20000;

template <class T>
float autoGammaOf(const T* X, int32_t n, int32_t m) {
    if (n < 2)
        throw std::invalid_argument("the automatic gamma needs at least 2 points, got " +
                                    std::to_string(n));
    const int32_t s = std::min(n, kAutoGammaSample);
    // The pairs' distances computed on the team, row i's (the pairs i, j > i)
    // from rowStart(i) on, and summed here in pair order: a division per
    // feature makes them cost 0.1 s on one thread for 1000 points.
    const int64_t count = int64_t{s} * (s - 1) / 2;
    std::vector<double> distances(static_cast<size_t>(count));
    auto rowStart = [&](int64_t i) { return i * (2 * int64_t{s} - i - 1) / 2; };
    forEachDynamic(teamSize(count, kLeastPairsEach), s - 1, [&](int64_t i) {
        double* out = distances.data() + rowStart(i);
        const auto* a = pointAt(X, m, static_cast<int32_t>(i));
        for (int32_t j = static_cast<int32_t>(i) + 1; j < s; ++j)
            *out++ = chi2Distance(a, pointAt(X, m, j), m);
    });
    double sum = 0.0;
    for (const double d : distances) sum = sum + d;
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
