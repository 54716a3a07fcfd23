// What tessfact, tessrbf and tesspair share: the stored results, and that
// G * G' reproduces the kernel matrix in pivot order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ext_support.h"

namespace tess::test {
namespace {

struct Extension {
    const char* name;
    double gamma;               // gives kernel values well inside (0, 1) on SIFT-like data
    std::vector<double> extra;  // tesspair's split index
};

const std::vector<Extension> factorising = {
    {"tessfact", 0.002, {}}, {"tessrbf", 1e-5, {}}, {"tesspair", 0.002, {64}}};

// Every result is computed; only the requested ones (at least one) are
// stored, each the same bits as in a full call.
TEST(Factorisations, StoreOnlyTheRequestedResults) {
    const Points X = siftLike(128, 9, 3);
    for (const Extension& e : factorising) {
        SCOPED_TRACE(e.name);
        std::vector<double> scalars{e.gamma, 0.0, 6};
        scalars.insert(scalars.end(), e.extra.begin(), e.extra.end());
        const auto args = arguments(X, scalars);
        const mexhost::CallResult full = extension(e.name).call(4, pointers(args));
        ASSERT_FALSE(full.raised) << full.errorMessage;
        for (int nlhs = 0; nlhs <= 3; ++nlhs) {
            SCOPED_TRACE(nlhs);
            const mexhost::CallResult r = extension(e.name).call(nlhs, pointers(args));
            ASSERT_FALSE(r.raised) << r.errorMessage;
            EXPECT_TRUE(r.clean());
            ASSERT_EQ(r.outputs.size(), static_cast<size_t>(std::max(nlhs, 1)));
            for (size_t k = 0; k < r.outputs.size(); ++k) {
                ASSERT_TRUE(r.outputs[k]);
                EXPECT_EQ(mxGetM(r.outputs[k].get()), mxGetM(full.outputs[k].get()));
                EXPECT_EQ(mxGetN(r.outputs[k].get()), mxGetN(full.outputs[k].get()));
                EXPECT_TRUE(sameBits(mexhost::values(r.outputs[k].get()),
                                     mexhost::values(full.outputs[k].get())));
            }
        }
    }
}

// With maxrank N and tolerance 0, G * G' equals K(P, P), K from a
// brute-force loop over the definition (and, for the chi-squared kernel,
// tessgram's matrix too).
TEST(Factorisations, ReproduceTheKernelMatrix) {
    const Points X = siftLike(128, 60, 7);
    const std::vector<double> K = gram(X, 0.002);
    const auto chi2 = [](const double* a, const double* b) {
        return chi2Reference(a, b, 0, 128, 0.002);
    };
    const auto fromGram = [&](const double* a, const double* b) {
        const size_t i = static_cast<size_t>(a - X.X.data()) / 128;
        const size_t j = static_cast<size_t>(b - X.X.data()) / 128;
        return K[j * 60 + i];
    };
    const auto rbf = [](const double* a, const double* b) { return rbfReference(a, b, 128, 1e-5); };
    const auto pair = [](const double* a, const double* b) {
        return pairReference(a, b, 128, 64, 0.002);
    };

    const Factor fact = factor("tessfact", X, 0.002, 0.0, 60);
    EXPECT_LT(factorError(fact, X, chi2), 1e-10);
    EXPECT_LT(factorError(fact, X, fromGram), 1e-10);
    const Factor rbfFactor = factor("tessrbf", X, 1e-5, 0.0, 60);
    EXPECT_LT(factorError(rbfFactor, X, rbf), 1e-10);
    const Factor pairFactor = factor("tesspair", X, 0.002, 0.0, 60, {64});
    EXPECT_LT(factorError(pairFactor, X, pair), 1e-10);

    // The kernel values themselves are the definition's bits: column 0 below
    // the first pivot (point 1, G[0, 0] = 1) is the kernel column of point 1.
    for (const auto& [f, kernel] :
         std::vector<std::pair<const Factor*, std::function<double(const double*, const double*)>>>{
             {&fact, fromGram}, {&rbfFactor, rbf}, {&pairFactor, pair}}) {
        ASSERT_EQ(f->rows, 60u);
        EXPECT_GT(f->rank, 30.0);  // the kernels are far from rank one here
        for (size_t j = 1; j < 60; ++j) {
            const int32_t p = static_cast<int32_t>(f->P[j]) - 1;
            EXPECT_TRUE(sameBits(f->g(j, 0), kernel(X.point(0), X.point(p)))) << j;
        }
    }
}

}  // namespace
}  // namespace tess::test
