// The 'pivot' and 'seed' options of the factorising extensions: the random
// and accelerated rules against the reference loops (pivot_reference.h,
// accelerated_reference.h) with each kernel written from its definition, bit
// for bit; the greedy rule named or not,
// with the same bits as a call without options; and the option errors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "accelerated_reference.h"
#include "ext_support.h"
#include "pivot_reference.h"

using mexhost::Array;

namespace tess::test {
namespace {

// An option value: text or a number.
struct Value {
    // A non-null text makes the value a character array; otherwise number is used, so num(0) is a
    // real 0 and not a missing value.
    const char* text = nullptr;
    double number = 0.0;
    Array make() const { return text ? mexhost::charArray(text) : mexhost::scalar(number); }
};
Value txt(const char* t) {
    return Value{t, 0.0};
}
Value num(double v) {
    return Value{nullptr, v};
}

struct Extension {
    const char* name;
    // The tests read entry 1 as the tolerance and entry 2 as the maximum rank, so the order is
    // fixed.
    std::vector<double> inputs;  // after X: gamma, tol, maxrank (and split)
    std::function<double(const double*, const double*)> kernel;
};

// The kernels below read X, gamma and split directly, while the extensions get the same values as
// arguments. The two must agree, or the bitwise comparisons fail.
const Points X = siftLike(12, 90, 21);
const double gamma = 1.0 / 300.0;
const int32_t split = 5;

// Each gamma appears twice, in inputs and in the kernel, and must be changed in both (tessrbf uses
// gamma / 64). tessfact's maximum rank of 95 exceeds the 90 points, while 40 and 60 stay below
// them, so both a cap above N and caps under it are covered.
const std::vector<Extension> extensions = {
    {"tessfact",
     {gamma, -1.0, 95.0},
     [](const double* a, const double* b) { return chi2Reference(a, b, 0, X.m, gamma); }},
    {"tessrbf",
     {gamma / 64.0, 0.0, 40.0},
     [](const double* a, const double* b) { return rbfReference(a, b, X.m, gamma / 64.0); }},
    {"tesspair",
     {gamma, 0.0, 60.0, double(split)},
     [](const double* a, const double* b) { return pairReference(a, b, X.m, split, gamma); }},
};

// Options come after all positional inputs, so the first option name is argument 5 for tessfact
// and tessrbf and argument 6 for tesspair.
std::vector<Array> call(const Extension& e, const std::vector<Value>& options) {
    std::vector<Array> args = arguments(X, e.inputs);
    for (const Value& v : options) args.push_back(v.make());
    return args;
}

// ratio and G are compared by their bits and not within a tolerance, so a change in the order of
// the floating-point operations can fail this.
void expectSame(const Factor& got, const Factor& want, const std::string& what) {
    EXPECT_EQ(got.rank, want.rank) << what;
    EXPECT_TRUE(sameBits(got.ratio, want.ratio)) << what;
    EXPECT_EQ(got.P, want.P) << what;
    EXPECT_TRUE(sameBits(got.G, want.G)) << what;
}

TEST(PivotOptions, RandomMatchesTheReference) {
    for (const Extension& e : extensions) {
        for (uint64_t seed : {0, 3, 7, 1 << 30}) {
            const std::string what = std::string(e.name) + " seed " + std::to_string(seed);
            const Factor got =
                factor(e.name, call(e, {txt("pivot"), txt("random"), txt("seed"), num(seed)}));
            // The reference works on zero-based point indices and evaluates the kernel from its
            // definition, with the same tolerance, maximum rank and seed as the call above.
            const ReferenceFactor want = referenceFactor(
                [&](int32_t a, int32_t b) { return e.kernel(X.point(a), X.point(b)); }, X.n,
                e.inputs[1], static_cast<int32_t>(e.inputs[2]), &seed);
            EXPECT_EQ(got.rank, want.rank) << what;
            EXPECT_TRUE(sameBits(got.ratio, want.ratio)) << what;
            std::vector<double> P;
            // The reference order counts points from 0 and P from 1, so point 0 is stored as 1.0.
            for (int32_t i : want.order) P.push_back(i + 1.0);
            EXPECT_EQ(got.P, P) << what;
            EXPECT_TRUE(sameBits(got.G, want.G)) << what;
        }
        // The seed defaults to 0, options may come in any order and a later
        // one wins.
        const Factor seed0 = factor(e.name, call(e, {txt("pivot"), txt("random")}));
        expectSame(factor(e.name, call(e, {txt("seed"), num(0), txt("pivot"), txt("random")})),
                   seed0, e.name);
        // The first seed, 5, must be dropped in favour of the later 0. If the first one won, the
        // factor would be that of seed 5.
        expectSame(factor(e.name, call(e, {txt("seed"), num(5), txt("pivot"), txt("random"),
                                           txt("seed"), num(0)})),
                   seed0, e.name);
    }
}

TEST(PivotOptions, AcceleratedMatchesTheReference) {
    for (const Extension& e : extensions) {
        for (uint64_t seed : {0, 3, 1 << 30}) {
            const std::string what = std::string(e.name) + " seed " + std::to_string(seed);
            // The seed is given before the rule here, so it must be kept until the rule is known.
            const Factor got =
                factor(e.name, call(e, {txt("seed"), num(seed), txt("pivot"), txt("accelerated")}));
            const AcceleratedReference want = referenceAccelerated(
                [&](int32_t a, int32_t b) { return e.kernel(X.point(a), X.point(b)); }, X.n,
                e.inputs[1], static_cast<int32_t>(e.inputs[2]), seed, 0);
            EXPECT_EQ(got.rank, want.factor.rank) << what;
            EXPECT_TRUE(sameBits(got.ratio, want.factor.ratio)) << what;
            std::vector<double> P;
            for (int32_t i : want.factor.order) P.push_back(i + 1.0);
            EXPECT_EQ(got.P, P) << what;
            EXPECT_TRUE(sameBits(got.G, want.factor.G)) << what;
        }
        const Factor seed0 = factor(e.name, call(e, {txt("pivot"), txt("accelerated")}));
        expectSame(factor(e.name, call(e, {txt("pivot"), txt("accelerated"), txt("seed"), num(0)})),
                   seed0, e.name);
        // Both rules run with the default seed. Different pivots show that 'accelerated' is not
        // quietly handled as 'random'.
        EXPECT_NE(factor(e.name, call(e, {txt("pivot"), txt("random")})).P, seed0.P) << e.name;
    }
}

TEST(PivotOptions, GreedyIsTheCallWithoutOptions) {
    for (const Extension& e : extensions) {
        const Factor plain = factor(e.name, call(e, {}));
        expectSame(factor(e.name, call(e, {txt("pivot"), txt("greedy")})), plain, e.name);
        // A seed without a pivot rule is accepted and has no effect on the greedy result.
        expectSame(factor(e.name, call(e, {txt("seed"), num(9)})), plain, e.name);
        // The later 'greedy' replaces 'random', and nothing of the random rule may remain in the
        // result.
        expectSame(
            factor(e.name, call(e, {txt("pivot"), txt("random"), txt("pivot"), txt("greedy")})),
            plain, e.name);
        const Factor random = factor(e.name, call(e, {txt("pivot"), txt("random")}));
        // Without this, the equalities above would also hold if the pivot option were ignored
        // altogether.
        EXPECT_NE(random.P, plain.P) << e.name;
    }
}

TEST(PivotOptions, BadOptions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Bad {
        std::vector<Value> options;
        const char* id;
        const char* words;  // in the message
    };
    // N stands for the argument number of the first option and is filled in below, since it
    // differs between extensions. The seed 2^53 + 2 is the next double above the limit of 2^53, as
    // 2^53 + 1 has no exact double.
    const std::vector<Bad> cases = {
        {{txt("pivots"), txt("random")}, "badOption", "unknown option 'pivots' (argument N)"},
        {{txt("Pivot"), txt("random")}, "badOption", "unknown option 'Pivot'"},
        {{txt("pivot")}, "badOption", "option 'pivot' (argument N) has no value"},
        {{txt("pivot"), txt("random"), txt("seed")}, "badOption", "option 'seed'"},
        {{txt("seed"), num(1), num(2), num(3)},
         "badOption",
         "option name (argument N+2) must be text"},
        {{txt("pivot"), txt("best")},
         "badPivot",
         "pivot rule 'best' (argument N+1) must be 'greedy', 'random' or 'accelerated'"},
        {{txt("pivot"), num(1)}, "badPivot", "pivot rule (argument N+1) must be text"},
        {{txt("seed"), num(-1)},
         "badSeed",
         "seed -1 (argument N+1) must be a whole number from 0 to 2^53"},
        {{txt("seed"), num(1.5)}, "badSeed", "seed 1.5"},
        {{txt("seed"), num(nan)}, "badSeed", "seed nan"},
        {{txt("seed"), num(std::ldexp(1.0, 53) + 2)}, "badSeed", "seed 9007199254740994"},
        {{txt("seed"), txt("7")}, "badSeed", "seed (argument N+1) must be a real double scalar"},
    };
    for (const Extension& e : extensions) {
        // The data matrix is not in inputs, hence one for it and one for the next position: 3 + 2
        // = 5 for tessfact, 4 + 2 = 6 for tesspair.
        const int first = static_cast<int>(e.inputs.size()) + 2;  // 1-based
        for (const Bad& c : cases) {
            std::string words = c.words;
            // The longer marks must come first, because N alone would also match inside N+2 and
            // leave "5+2" behind. Only the first match of each mark is replaced, so the expected
            // words must hold no other capital N.
            for (const auto& [mark, offset] : {std::pair{"N+2", 2}, {"N+1", 1}, {"N", 0}}) {
                const size_t at = words.find(mark);
                if (at != std::string::npos)
                    words.replace(at, std::string(mark).size(), std::to_string(first + offset));
            }
            const auto args = call(e, c.options);
            // All four results are requested, and the call must still fail with nothing left
            // allocated.
            const mexhost::CallResult r = extension(e.name).call(4, pointers(args));
            ASSERT_TRUE(r.raised) << e.name << " " << words;
            EXPECT_EQ(r.errorId, std::string(e.name) + ":" + c.id) << r.errorMessage;
            EXPECT_NE(r.errorMessage.find(words), std::string::npos)
                << r.errorMessage << " lacks " << words;
            EXPECT_TRUE(r.clean());
        }
    }
}

}  // namespace
}  // namespace tess::test
