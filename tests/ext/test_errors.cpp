// Bad calls of every extension: each raises a host error whose identifier
// and message name the fault, stores no result and leaves nothing allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "ext_support.h"

using mexhost::Array;

namespace tess::test {
namespace {

// Ordered comparisons with NaN are false, so a range check of the form v < low || v > high lets it
// through. That is why it stands beside the infinities as a bad value.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// inputs counts the arguments the extension requires, the data matrix included. mostInputs stays 0
// where no longer form exists, and std::max(inputs, mostInputs) then gives the upper limit.
struct Signature {
    const char* name;
    int inputs;
    int maxOutputs;
    int mostInputs = 0;  // when another form takes more (tessgram(X, Y, gamma))
};
// The order matters: tests below pick all[2] as tesspair, all[3] as tessgram and all[0] to all[2]
// as the extensions with a factor G. Add new entries at the end, or update those indices.
const std::vector<Signature> all = {
    {"tessfact", 4, 4}, {"tessrbf", 4, 4}, {"tesspair", 5, 4}, {"tessgram", 2, 1, 3}};

// Valid arguments of an extension: a 6 x 4 matrix, gamma 0.5, tolerance 0,
// maxrank 3, split 3.
std::vector<Array> validArguments(const Signature& s) {
    const Points X = siftLike(6, 4, 1);
    // Listed in argument order, so an extension takes a prefix: tessgram (2 inputs) gets 0.5
    // alone, tessfact (4) gets 0.5, 0, 3 and tesspair (5) all four. An extension with more than 5
    // inputs needs a longer list, or the slice runs past its end.
    const std::vector<double> scalars{0.5, 0.0, 3.0, 3.0};
    return arguments(X, std::vector<double>(scalars.begin(), scalars.begin() + s.inputs - 1));
}

// The ASSERT inside returns from this helper only, so a caller's loop goes on to its next case and
// still reaches its unsetenv.
void expectError(const Signature& s, int nlhs, const std::vector<Array>& args,
                 const std::string& id, const std::vector<std::string>& words,
                 long allocationLimit = -1) {
    const mexhost::CallResult r = extension(s.name).call(nlhs, pointers(args), allocationLimit);
    ASSERT_TRUE(r.raised) << "no error raised";
    // Identifiers carry the extension's name, as in tessfact:badGamma, so an id without the prefix
    // or with another extension's prefix fails here.
    EXPECT_EQ(r.errorId, std::string(s.name) + ":" + id) << r.errorMessage;
    for (const std::string& w : words)
        EXPECT_NE(r.errorMessage.find(w), std::string::npos) << r.errorMessage << " lacks " << w;
    EXPECT_TRUE(r.clean()) << r.leakedBlocks << " blocks, " << r.leakedArrays << " arrays leaked";
    // The fault must be reported through the raised error alone; any text printed on the way fails
    // the test.
    EXPECT_EQ(r.console, "");
}

TEST(Errors, ArgumentAndResultCounts) {
    for (const Signature& s : all) {
        SCOPED_TRACE(s.name);
        std::vector<Array> args = validArguments(s);
        // The arguments are valid, so the result count is the only fault: 2 results asked of
        // tessgram, 5 of the others.
        expectError(s, s.maxOutputs + 1, args, "tooManyOutputs",
                    {"at most " + std::to_string(s.maxOutputs) + " output"});
        // For tessgram this is max(2, 3) = 3, for tessfact max(4, 0) = 4. The loop pads with
        // scalars until there is one argument more than that.
        const int most = std::max(s.inputs, s.mostInputs);
        while (static_cast<int>(args.size()) <= most) args.push_back(mexhost::scalar(1.0));
        expectError(s, 1, args, "tooManyInputs", {std::to_string(most) + " inputs"});
        // Cuts the padded list back to one short of the required count, for example from 5
        // arguments to 3 for tessfact.
        args.resize(static_cast<size_t>(s.inputs - 1));
        expectError(s, 1, args, "notEnoughInputs",
                    {std::to_string(s.inputs) + " inputs are required", "data matrix, gamma"});
        expectError(s, 1, {}, "notEnoughInputs", {"0 given"});
    }
}

// Each argument in turn replaced by something it must not be.
TEST(Errors, ArgumentsOfTheWrongKind) {
    // Holds a function instead of an Array, so each extension and argument position gets a freshly
    // built bad value.
    struct Bad {
        std::function<Array()> make;
        const char* fault;  // a word the message must hold
    };
    // The last two have one dimension of 2^31 = 2147483648, one past the largest accepted, and the
    // other 0. They hold no elements, so the size check is reached without allocating gigabytes.
    const std::vector<Bad> matrices = {
        {[] { return mexhost::numericMatrix(mexhost::ClassId::Int32, 3, 2); }, "int32"},
        {[] { return mexhost::numericMatrix(mexhost::ClassId::Logical, 3, 2); }, "logical"},
        {[] { return mexhost::charArray("abc"); }, "char"},
        {[] { return mexhost::complexMatrix(3, 2); }, "complex"},
        {[] { return mexhost::sparseMatrix(3, 2); }, "sparse"},
        {[] { return mexhost::doubleMatrix(size_t{1} << 31, 0); }, "2147483648 x 0"},
        {[] { return mexhost::doubleMatrix(0, size_t{1} << 31); }, "at most 2147483647"},
    };
    // The char and int32 cases hold exactly one element, so it is their class that must be refused
    // and not their shape.
    const std::vector<Bad> scalars = {
        {[] { return mexhost::doubleMatrix(0, 0); }, "empty"},
        {[] { return mexhost::doubleMatrix(1, 0); }, "empty"},
        {[] { return mexhost::complexMatrix(1, 1); }, "complex"},
        {[] { return mexhost::sparseMatrix(1, 1); }, "sparse"},
        {[] { return mexhost::charArray("1"); }, "char"},
        {[] { return mexhost::numericMatrix(mexhost::ClassId::Int32, 1, 1); }, "int32"},
    };
    // Both tables are indexed by the zero-based argument position and must stay in step.
    // Extensions with fewer inputs use only the front part.
    const char* names[] = {"data matrix", "gamma", "tolerance", "maximum rank", "split index"};
    const char* ids[] = {"badData", "badGamma", "badTolerance", "badMaxRank", "badSplit"};
    for (const Signature& s : all)
        for (int arg = 0; arg < s.inputs; ++arg)
            for (const Bad& bad : arg == 0 ? matrices : scalars) {
                SCOPED_TRACE(std::string(s.name) + " argument " + std::to_string(arg + 1) + " " +
                             bad.fault);
                std::vector<Array> args = validArguments(s);
                // The other arguments stay valid, so the error has to name this position. For arg
                // = 2 in tessfact that is tessfact:badTolerance with "tolerance (argument 3)".
                args[static_cast<size_t>(arg)] = bad.make();
                expectError(
                    s, 1, args, ids[arg],
                    {std::string(names[arg]) + " (argument " + std::to_string(arg + 1) + ")",
                     bad.fault});
            }
}

TEST(Errors, MaximumRankAndSplitOutOfRange) {
    // arg is zero-based, while the messages count from 1: 3 is the maximum rank (argument 4) and 4
    // the split index (argument 5).
    struct Bad {
        int arg;
        double value;
        const char* word;
    };
    // 2147483648 is one more than the limit the message quotes. The split is bounded by the rows
    // of the data matrix, so 7 is just too large for the 6 x 4 matrix of validArguments.
    const std::vector<Bad> bad = {
        {3, nan, "NaN"},     {3, -1.0, "got -1"},   {3, -1.5, "got -1.5"},
        {3, inf, "got inf"}, {3, -inf, "got -inf"}, {3, 2147483648.0, "2147483647"},
        {4, nan, "M = 6"},   {4, -1.0, "M = 6"},    {4, 7.0, "M = 6"},
        {4, inf, "M = 6"},
    };
    for (const Signature& s : all)
        for (const Bad& b : bad) {
            // tessgram has neither argument and skips every case; tessfact and tessrbf skip the
            // split cases.
            if (b.arg >= s.inputs) continue;
            SCOPED_TRACE(std::string(s.name) + " " + std::to_string(b.value));
            std::vector<Array> args = validArguments(s);
            args[static_cast<size_t>(b.arg)] = mexhost::scalar(b.value);
            expectError(
                s, 1, args, b.arg == 3 ? "badMaxRank" : "badSplit",
                {b.arg == 3 ? "maximum rank (argument 4)" : "split index (argument 5)", b.word});
        }
    // At the edges, values that are fine: maxrank 2^31 - 0.5, split M + 0.9.
    std::vector<Array> args = validArguments(all[2]);
    // 6.9 is greater than M = 6 and still accepted, while 7.0 is refused above. A plain test of
    // value > M would break this.
    args[4] = mexhost::scalar(6.9);
    EXPECT_FALSE(extension("tesspair").call(1, pointers(args)).raised);
}

TEST(Errors, ResultsThatDoNotFitInMemory) {
    // N x N doubles beyond any address space, and beyond any allocation.
    std::vector<Array> args;
    // With no rows the matrix holds no data, yet its N columns still ask for an N x N result. Here
    // that is nearly 2^62 doubles or 2^65 bytes, more than a 64-bit byte count can hold, so the
    // size computation must not wrap.
    args.push_back(mexhost::doubleMatrix(0, 2147483647));
    args.push_back(mexhost::scalar(0.5));
    expectError(all[3], 1, args, "outOfMemory", {"Gram matrix K", "2147483647 x 2147483647"});
    // N = 2^26 gives 2^52 doubles or 2^55 bytes. This count does fit in 64 bits, so the refusal
    // cannot rest on an overflow check alone.
    args[0] = mexhost::doubleMatrix(0, size_t{1} << 26);
    expectError(all[3], 1, args, "outOfMemory", {"Gram matrix K", "67108864 x 67108864"});

    for (const Signature& s : {all[0], all[1], all[2]}) {
        SCOPED_TRACE(s.name);
        std::vector<Array> big = validArguments(s);
        big[0] = mexhost::doubleMatrix(0, size_t{1} << 20);
        // The message is expected to show the rank as given and not cut to N = 1048576. The factor
        // would take about 2^51 doubles.
        big[3] = mexhost::scalar(2147483647.0);
        // The data matrix now has M = 0, so the usual split of 3 would be out of range and add a
        // second fault.
        if (s.inputs == 5) big[4] = mexhost::scalar(0.0);
        expectError(s, 4, big, "outOfMemory", {"factor G", "1048576 x 2147483647"});
    }
}

// Scalars of more than one element are refused with their identifier (not
// read as their first element); gamma must be finite and not negative.
TEST(Errors, ScalarsOfOneElementAndFiniteGamma) {
    for (const Signature& s : all) {
        SCOPED_TRACE(s.name);
        // Indexed by argument position; entry 0 is not read, since the loop starts at 1.
        const char* ids[] = {"", "badGamma", "badTolerance", "badMaxRank", "badSplit"};
        for (int arg = 1; arg < s.inputs; ++arg) {
            std::vector<Array> args = validArguments(s);
            const double value = arg == 2 ? 0.0 : 3.0;
            // The first element is valid on its own: 0.5 for gamma, 0 for the tolerance, 3 for the
            // rank and split. Code that read only that element would accept the call, and the test
            // would notice.
            args[arg] = mexhost::doubleMatrix(1, 2, {arg == 1 ? 0.5 : value, value});
            expectError(s, 1, args, ids[arg],
                        {"(argument " + std::to_string(arg + 1) + ")", "not a 1 x 2 array"});
        }
        // -inf is also negative, but it must get the message about finite numbers, so that check
        // has to come before the one on the sign.
        for (const double gamma : {nan, inf, -inf}) {
            std::vector<Array> args = validArguments(s);
            args[1] = mexhost::scalar(gamma);
            expectError(s, 1, args, "badGamma", {"gamma (argument 2) must be a finite number"});
        }
        // A negative gamma, refused as tessbatch and the Python calls do.
        std::vector<Array> args = validArguments(s);
        args[1] = mexhost::scalar(-0.5);
        expectError(s, 1, args, "badGamma",
                    {"gamma (argument 2): gamma must not be negative; got -0.5"});
    }
}

// Integer literals of 2^53 or more as GNU Octave 7 passes them (the bits of
// an integer where the double should be): every scalar reads as the value
// typed, as through a variable.
TEST(Errors, LargeIntegerLiteralsReadAsTyped) {
    // These are 2^53, 2^64 - 1, -(2^53 + 1) and 2^55. The second and third have no exact double:
    // the cast below rounds them to 2^64 and -2^53. They are long double so that, where its
    // significand has 64 bits or more, the literal keeps every digit.
    const long double values[] = {9007199254740992.0L, 18446744073709551615.0L,
                                  -9007199254740993.0L, 36028797018963968.0L};
    for (const Signature& s : all) {
        for (int arg = 1; arg < s.inputs; ++arg) {
            for (const long double value : values) {
                SCOPED_TRACE(std::string(s.name) + " argument " + std::to_string(arg + 1) + " = " +
                             std::to_string(static_cast<double>(value)));
                // Two equal argument lists that differ in one slot: typed gets the literal's form,
                // held the ordinary double of the same value.
                std::vector<Array> typed = validArguments(s), held = validArguments(s);
                typed[static_cast<size_t>(arg)] = mexhost::largeIntegerLiteral(value);
                held[static_cast<size_t>(arg)] = mexhost::scalar(static_cast<double>(value));
                const int nlhs = s.maxOutputs;
                const mexhost::CallResult a = extension(s.name).call(nlhs, pointers(typed));
                const mexhost::CallResult b = extension(s.name).call(nlhs, pointers(held));
                // Some of these values are out of range for their argument, such as 2^53 as a
                // maximum rank. The two calls must then fail alike, down to the number quoted in
                // the message.
                EXPECT_EQ(a.raised, b.raised);
                EXPECT_EQ(a.errorId, b.errorId);
                EXPECT_EQ(a.errorMessage, b.errorMessage);
                ASSERT_EQ(a.outputs.size(), b.outputs.size());
                // Outputs are compared only after a successful call, as a raised error stores no
                // results to read.
                for (size_t k = 0; k < a.outputs.size() && !a.raised; ++k)
                    EXPECT_EQ(mexhost::values(a.outputs[k].get()),
                              mexhost::values(b.outputs[k].get()))
                        << "output " << k + 1;
            }
        }
    }
}

// A malformed TESS_AVAILABLE_MEMORY is an error, as a bad TESS_THREADS is.
TEST(Errors, MalformedAvailableMemory) {
    for (const char* setting : {"", "abc", "-5"}) {
        SCOPED_TRACE(setting);
        // The extension runs in this process and so sees the variable. The final 1 overwrites the
        // setting of the previous pass.
        setenv("TESS_AVAILABLE_MEMORY", setting, 1);
        expectError(all[3], 1, validArguments(all[3]), "badAvailableMemory",
                    {std::string("invalid value '") + setting + "' for TESS_AVAILABLE_MEMORY"});
    }
    // The environment is shared by the whole process; left set, the bad value would make later
    // tests in the same run fail.
    unsetenv("TESS_AVAILABLE_MEMORY");
}

// Less memory available than the results need: refused before anything is
// allocated, with both figures (the figure injected).
TEST(Errors, LessMemoryAvailableThanNeeded) {
    setenv("TESS_AVAILABLE_MEMORY", "900", 1);
    std::vector<Array> args = validArguments(all[3]);
    // 20 columns make K 20 x 20: 400 doubles of 8 bytes, the 3200 in the message.
    args[0] = mexhost::doubleMatrix(2, 20);
    expectError(all[3], 1, args, "outOfMemory",
                {"Gram matrix K (20 x 20 doubles)", "3200 bytes needed, 900 bytes available"});
    for (const Signature& s : {all[0], all[1], all[2]}) {
        SCOPED_TRACE(s.name);
        std::vector<Array> big = validArguments(s);
        // G alone is 20 x 3 doubles, 480 bytes, and would fit in 900. Only with P and the working
        // arrays does the need reach 960, so this checks that they are counted.
        big[0] = mexhost::doubleMatrix(6, 20);
        expectError(s, 4, big, "outOfMemory",
                    {"factor G (20 x 3 doubles, with P and the working arrays)",
                     "960 bytes needed, 900 bytes available"});
    }
    unsetenv("TESS_AVAILABLE_MEMORY");
    // The same arguments succeed once the variable is gone, which shows that the setting caused
    // the refusal.
    EXPECT_FALSE(extension("tessgram").call(1, pointers(args)).raised);
}

// Each host allocation of a call failing in turn: every failure is a clean
// outOfMemory error, and once all succeed the results are those of an
// unrestricted call.
TEST(Errors, EveryHostAllocationMayFail) {
    for (const Signature& s : all) {
        SCOPED_TRACE(s.name);
        const std::vector<Array> args = validArguments(s);
        const mexhost::CallResult full = extension(s.name).call(s.maxOutputs, pointers(args));
        ASSERT_FALSE(full.raised);
        // Declared outside the loop because its final value is checked afterwards. It starts at 0,
        // where the first allocation already fails.
        long limit = 0;
        for (;; ++limit) {
            const mexhost::CallResult r =
                extension(s.name).call(s.maxOutputs, pointers(args), limit);
            EXPECT_TRUE(r.clean()) << limit;
            // The first limit that lets the call succeed ends the search. Its results must match
            // the unrestricted call bit for bit.
            if (!r.raised) {
                for (size_t k = 0; k < full.outputs.size(); ++k)
                    EXPECT_TRUE(sameBits(mexhost::values(r.outputs[k].get()),
                                         mexhost::values(full.outputs[k].get())));
                break;
            }
            EXPECT_EQ(r.errorId, std::string(s.name) + ":outOfMemory");
            EXPECT_NE(r.errorMessage.find("cannot allocate the "), std::string::npos)
                << r.errorMessage;
            // Stops the test if the call keeps failing, since the loop has no other bound.
            ASSERT_LT(limit, 20);
        }
        // Success at limit n after failure at n - 1 means the call makes n host allocations. One
        // more allocation in an extension changes this number.
        EXPECT_EQ(limit, s.inputs == 2 ? 1 : 5);  // K; or the position table, G, P, rank, ratio
    }
}

// A bad TESS_THREADS: every extension raises NAME:badThreadCount naming it.
TEST(Errors, BadThreadEnvironment) {
    setenv("TESS_THREADS", "0", 1);
    for (const Signature& s : all) {
        SCOPED_TRACE(s.name);
        expectError(s, 1, validArguments(s), "badThreadCount",
                    {"invalid value '0' for TESS_THREADS"});
    }
    // Must be undone here, as with this value set every extension refuses its call.
    unsetenv("TESS_THREADS");
}

}  // namespace
}  // namespace tess::test
