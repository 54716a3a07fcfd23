// Shared by the extension suites: loading the host builds of the extensions,
// calling them with plain values, and reference kernels written from their
// definitions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mex_host.h"
#include "same_bits.h"
#include "sift_like.h"

namespace tess::test {

// The host build of extension name (mex/host/name.so), loaded once.
const mexhost::Extension& extension(const std::string& name);

// The four results of a factorisation.
struct Factor {
    size_t rows = 0, cols = 0;
    std::vector<double> G;  // column-major
    std::vector<double> P;  // 1-based
    double rank = 0.0;
    double ratio = 0.0;
    double g(size_t i, size_t t) const { return G[t * rows + i]; }
};

// Calls a factorising extension with all four results requested and expects
// success without leaks (gtest failures otherwise). extra holds tesspair's
// split index.
Factor factor(const std::string& name, const Points& X, double gamma, double tol, double maxrank,
              const std::vector<double>& extra = {});
// The same with the arguments as given (X first).
Factor factor(const std::string& name, const std::vector<mexhost::Array>& args);

// Calls tessgram and returns K (n x n, column-major).
std::vector<double> gram(const Points& X, double gamma);

// Arrays for a call: X as a matrix, then each scalar.
std::vector<mexhost::Array> arguments(const Points& X, const std::vector<double>& scalars);
std::vector<const mxArray*> pointers(const std::vector<mexhost::Array>& arrays);

// Kernels written from their definitions, each distance summed from 0.0 in
// feature order.
double chi2Reference(const double* a, const double* b, int32_t from, int32_t to, double gamma);
double rbfReference(const double* a, const double* b, int32_t m, double gamma);
double pairReference(const double* a, const double* b, int32_t m, int32_t split, double gamma);

// Largest |(G G')(i, j) - K(P[i], P[j])| with kernel(a, b) the reference.
template <class Kernel>
double factorError(const Factor& f, const Points& X, Kernel kernel) {
    double worst = 0.0;
    for (size_t i = 0; i < f.rows; ++i)
        for (size_t j = 0; j < f.rows; ++j) {
            double s = 0.0;
            for (size_t t = 0; t < f.cols; ++t) s += f.g(i, t) * f.g(j, t);
            const int32_t a = static_cast<int32_t>(f.P[i]) - 1;
            const int32_t b = static_cast<int32_t>(f.P[j]) - 1;
            const double k = a == b ? 1.0 : kernel(X.point(a), X.point(b));
            const double e = s > k ? s - k : k - s;
            if (!(e <= worst)) worst = e;  // NaN propagates
        }
    return worst;
}

}  // namespace tess::test
