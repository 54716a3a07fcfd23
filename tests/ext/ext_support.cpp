/*
 * Runs the built extensions in-process for the test suites and computes kernel values to compare
 * them with. Points and scalars become host arrays, a raw pointer view of them goes into the call,
 * and the results are copied out into plain vectors. A failed call is recorded as a test failure
 * and yields an empty result, so callers must check sizes before indexing.
 */
#include "ext_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>

namespace tess::test {

const mexhost::Extension& extension(const std::string& name) {
    static std::map<std::string, std::unique_ptr<mexhost::Extension>> loaded;
    auto& slot = loaded[name];
    // The slot stays null if loading throws, so a later call tries again. Map entries don't move
    // when others are added, so references handed out earlier stay valid.
    if (!slot)
        slot = std::make_unique<mexhost::Extension>(std::string(TESS_BUILD_DIR) + "/mex/host/" +
                                                    name + ".so");
    return *slot;
}

std::vector<mexhost::Array> arguments(const Points& X, const std::vector<double>& scalars) {
    std::vector<mexhost::Array> args;
    // Each point is one column, which is why the row count is m.
    args.push_back(mexhost::doubleMatrix(static_cast<size_t>(X.m), static_cast<size_t>(X.n), X.X));
    for (double s : scalars) args.push_back(mexhost::scalar(s));
    return args;
}

// The pointers only borrow, so the arrays must outlive the call that uses them.
std::vector<const mxArray*> pointers(const std::vector<mexhost::Array>& arrays) {
    std::vector<const mxArray*> p;
    for (const auto& a : arrays) p.push_back(a.get());
    return p;
}

Factor factor(const std::string& name, const Points& X, double gamma, double tol, double maxrank,
              const std::vector<double>& extra) {
    std::vector<double> scalars{gamma, tol, maxrank};
    scalars.insert(scalars.end(), extra.begin(), extra.end());
    return factor(name, arguments(X, scalars));
}

Factor factor(const std::string& name, const std::vector<mexhost::Array>& args) {
    mexhost::CallResult r = extension(name).call(4, pointers(args));
    Factor f;
    EXPECT_FALSE(r.raised) << r.errorId << ": " << r.errorMessage;
    EXPECT_TRUE(r.clean());
    EXPECT_EQ(r.console, "");
    // EXPECT checks don't stop the function, so this return keeps the code below from indexing
    // missing outputs.
    if (r.raised || r.outputs.size() != 4) return f;
    for (const auto& out : r.outputs)
        if (!out) {
            ADD_FAILURE() << name << " left a result slot empty";
            return f;
        }
    f.rows = mxGetM(r.outputs[0].get());
    f.cols = mxGetN(r.outputs[0].get());
    f.G = mexhost::values(r.outputs[0].get());
    f.P = mexhost::values(r.outputs[1].get());
    EXPECT_EQ(mxGetM(r.outputs[1].get()), 1u);
    // P has one entry for each column of X, that is, for each point.
    EXPECT_EQ(mxGetN(r.outputs[1].get()), mxGetN(args[0].get()));
    EXPECT_EQ(mxGetNumberOfElements(r.outputs[2].get()), 1u);
    EXPECT_EQ(mxGetNumberOfElements(r.outputs[3].get()), 1u);
    f.rank = mxGetPr(r.outputs[2].get())[0];
    f.ratio = mxGetPr(r.outputs[3].get())[0];
    return f;
}

std::vector<double> gram(const Points& X, double gamma) {
    const auto args = arguments(X, {gamma});
    mexhost::CallResult r = extension("tessgram").call(1, pointers(args));
    EXPECT_FALSE(r.raised) << r.errorId << ": " << r.errorMessage;
    EXPECT_TRUE(r.clean());
    if (r.raised || !r.outputs[0]) return {};
    EXPECT_EQ(mxGetM(r.outputs[0].get()), static_cast<size_t>(X.n));
    EXPECT_EQ(mxGetN(r.outputs[0].get()), static_cast<size_t>(X.n));
    return mexhost::values(r.outputs[0].get());
}

double chi2Reference(const double* a, const double* b, int32_t from, int32_t to, double gamma) {
    double d = 0.0;
    for (int32_t f = from; f < to; ++f) {
        double s = a[f] + b[f];
        // Where both features are 0 this gives 0 / 1 instead of a NaN from 0 / 0. For a = (1, 0)
        // and b = (3, 0), d = 4 / 4 + 0 = 1.
        if (s == 0.0) s = 1.0;
        d = d + (a[f] - b[f]) * (a[f] - b[f]) / s;
    }
    return std::exp(-gamma * d);
}

double rbfReference(const double* a, const double* b, int32_t m, double gamma) {
    double e = 0.0;
    for (int32_t f = 0; f < m; ++f) e = e + (a[f] - b[f]) * (a[f] - b[f]);
    return std::exp(-gamma * e);
}

// A split of 0 or m leaves one range empty; its distance is 0, so that half contributes a kernel
// value of 1.
double pairReference(const double* a, const double* b, int32_t m, int32_t split, double gamma) {
    const double first = chi2Reference(a, b, 0, split, gamma);
    const double second = chi2Reference(a, b, split, m, gamma);
    return 0.5 * (second + first);
}

}  // namespace tess::test

// The out-of-memory tests ask for blocks no allocator can give; under
// AddressSanitizer such a request must return NULL as it does in a plain
// build, instead of ending the run.
extern "C" __attribute__((used)) const char* __asan_default_options() {
    // The sanitizer runtime looks this function up by name, hence the C linkage.
    return "allocator_may_return_null=1";
}
