/*
 * Turns the arguments of a MEX call into DescSettings. Up to six positional arguments are read
 * from left to right, each only when given, so the first bad one decides the error and those left
 * out keep the defaults; readDescOptions then takes the options after them. Faults found here are
 * thrown as GatewayError, with messages that count arguments from 1 while the code counts from 0.
 */
#include "desc_arguments.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "printable_text.h"
#include "setting_rules.h"

#include "desc_options.h"

namespace tessext {

int32_t roundedArgument(const Call& call, int arg, const char* what, const char* mnemonic,
                        int32_t low) {
    const double value = realScalar(call, arg, what, mnemonic);
    // 2.4 gives 2 and 2.5 gives 3.
    const double rounded = std::trunc(value + 0.5);
    // A negated range test, so that NaN, which fails both comparisons, is refused too. It must
    // come before the cast, as converting a double outside the range of int32_t is undefined.
    if (!(rounded >= low && rounded <= INT32_MAX)) {
        char message[256];
        std::snprintf(message, sizeof message,
                      "%s (argument %d) must round to a whole number from %d to %d; got %.15g",
                      what, arg + 1, low, INT32_MAX, value);
        throw GatewayError(mnemonic, message);
    }
    return static_cast<int32_t>(rounded);
}

DescSettings descSettings(const Call& call) {
    DescSettings s;
    const int given = descOptionStart(call);  // the positional arguments; options follow
    if (given > 6) throw GatewayError("tooManyInputs", " Too many arguments!");
    if (given >= 1) {
        s.name = textArgument(call, 0, "data-set name", "badName");
        // The name becomes part of three file names in the kernel directory;
        // a '/' would send them into another folder.
        if (s.name.find('/') != std::string::npos)
            throw GatewayError(
                "badName", "data-set name (argument 1) must not contain '/'; got '" + s.name + "'");
        // Cut short at a NUL, it would name another data set's files.
        if (s.name.find('\0') != std::string::npos)
            throw GatewayError(
                "badName", "data-set name (argument 1) must not contain a NUL character; got '" +
                               tess::printable(s.name) + "'");
    }
    if (given >= 2) {
        s.descriptorDir = textArgument(call, 1, "descriptor directory", "badDirectory");
        if (s.descriptorDir.find('\0') != std::string::npos)
            throw GatewayError("badDirectory",
                               "descriptor directory (argument 2) must not contain a NUL "
                               "character; got '" +
                                   tess::printable(s.descriptorDir) + "'");
    }
    if (given >= 3) {
        s.fileCount = roundedArgument(call, 2, "number of files", "badFileCount", 1);
        // A null fault means the count is accepted; roundedArgument has already refused anything
        // below 1.
        if (const char* fault = tess::fileCountFault(s.fileCount))
            throw GatewayError("badFileCount",
                               "number of files (argument 3): " + std::string(fault) + "; got " +
                                   std::to_string(s.fileCount));
    }
    if (given >= 4) s.budget = roundedArgument(call, 3, "memory budget", "badBudget", 0);
    if (given >= 5) s.maxRank = roundedArgument(call, 4, "maximum rank", "badMaxRank", 0);
    // given is tested first, since prhs[5] is there only with six arguments. With 'auto', s.gamma
    // keeps its default and autoGamma alone carries the choice.
    if (given >= 6 && mxIsChar(call.prhs[5])) {
        s.autoGamma = textArgument(call, 5, "gamma", "badGamma") == "auto";
        if (!s.autoGamma)
            throw GatewayError("badGamma", "gamma (argument 6) must be a number or 'auto'");
    } else if (given >= 6) {
        s.gamma = realScalar(call, 5, "gamma", "badGamma");
        // NaN is caught before checkGamma, so it gets a message of its own.
        if (std::isnan(s.gamma))
            throw GatewayError("badGamma", "gamma (argument 6) must be a number, not NaN");
        checkGamma(s.gamma, 5);
    }
    // given also marks where the options begin; they are read last, with the positional settings
    // already in s.
    readDescOptions(call, given, s);
    return s;
}

}  // namespace tessext
