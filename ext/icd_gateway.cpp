/*
 * Turns the arguments of a factorising gateway call into one FactorInputs. factorInputs reads the
 * four leading inputs by fixed position, then hands the rest to pivotOptions, which walks them as
 * name-value pairs and sends each value to pivotKind or seedValue. Faults found here leave through
 * badArgument as a GatewayError. The argument count must be checked beforehand, as the gateways do
 * with checkFactorCounts.
 */
#include "icd_gateway.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace tessext {
namespace {

// Formats must take the text first (%s), then the number (%d), which becomes 1-based here;
// snprintf cuts long messages to 255 characters.
[[noreturn]] void badArgument(const char* mnemonic, const char* format, int arg,
                              const std::string& text) {
    char message[256];
    std::snprintf(message, sizeof message, format, text.c_str(), arg + 1);
    throw GatewayError(mnemonic, message);
}

tess::PivotKind pivotKind(const Call& call, int arg) {
    const std::string name = textArgument(call, arg, "pivot rule", "badPivot");
    tess::PivotKind kind = tess::PivotKind::Greedy;
    if (!tess::pivotKindNamed(name, &kind))
        badArgument("badPivot",
                    "pivot rule '%s' (argument %d) must be 'greedy', 'random' or 'accelerated'",
                    arg, name);
    return kind;
}

// Seeds are whole doubles up to 2^53, where every integer is exact.
uint64_t seedValue(const Call& call, int arg) {
    const double value = scalarArgument(call, arg, "seed", "badSeed");
    // Negating the whole test also rejects NaN, for which every comparison is false.
    if (!(value >= 0.0 && value <= 0x1.0p53 && std::trunc(value) == value)) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", value);
        badArgument("badSeed", "seed %s (argument %d) must be a whole number from 0 to 2^53", arg,
                    text);
    }
    return static_cast<uint64_t>(value);
}

tess::PivotSettings pivotOptions(const Call& call, int first) {
    tess::PivotSettings pivot;
    // With first = 4 and nrhs = 7, names are read at 4 and 6; the one at 6 has no value and throws
    // as argument 7.
    for (int arg = first; arg < call.nrhs; arg += 2) {
        const std::string name = textArgument(call, arg, "option name", "badOption");
        if (name != "pivot" && name != "seed")
            badArgument("badOption",
                        "unknown option '%s' (argument %d); the options are "
                        "'pivot' and 'seed'",
                        arg, name);
        if (arg + 1 >= call.nrhs)
            badArgument("badOption", "option '%s' (argument %d) has no value", arg, name);
        if (name == "pivot")
            pivot.kind = pivotKind(call, arg + 1);
        else
            pivot.seed = seedValue(call, arg + 1);
    }
    return pivot;
}

}  // namespace

FactorInputs factorInputs(const Call& call, int optionsFrom) {
    FactorInputs in;
    in.X = dataMatrix(call, 0);
    in.gamma = gammaArgument(call, 1);
    in.tol = scalarArgument(call, 2, "tolerance", "badTolerance");
    in.maxrank = truncatedCount(call, 3, "maximum rank", "badMaxRank", 0, INT32_MAX);
    // Options come last, so a bad input is reported before a bad option.
    in.pivot = pivotOptions(call, optionsFrom);
    return in;
}

}  // namespace tessext
