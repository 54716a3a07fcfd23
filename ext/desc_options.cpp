/*
 * Finds and reads the name-value pairs that may follow the positional arguments. One test,
 * isDescOption, serves both steps: descOptionStart uses it to find where the pairs begin, and
 * readDescOptions to check each name before its value is read into the settings. A value that
 * fails its check is thrown as a GatewayError with a mnemonic for that option.
 */
#include "desc_options.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "desc_arguments.h"

namespace tessext {
namespace {

std::string lowerCase(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for a negative value other
    // than EOF, which a plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

[[noreturn]] void badOption(const char* mnemonic, int arg, const std::string& what) {
    // arg counts from 0 and the message from 1: index 2 is reported as argument 3.
    throw GatewayError(mnemonic, what + " (argument " + std::to_string(arg + 1) + ")");
}

// A true/false value: one logical or real double element, 0 or 1.
bool flagValue(const Call& call, int arg, const char* name) {
    const mxArray* a = call.prhs[arg];
    const std::string what = std::string("the value of '") + name + "'";
    // The element count is tested before element 0 is read below, so an empty array is refused
    // here.
    if (mxGetNumberOfElements(a) != 1 || !(mxIsLogical(a) || mxIsDouble(a)) || mxIsComplex(a))
        badOption("badQuiet", arg, what + " must be true or false");
    const double value = mxIsLogical(a) ? (mxGetLogicals(a)[0] != 0 ? 1.0 : 0.0) : mxGetPr(a)[0];
    // NaN differs from both numbers and is refused too.
    if (value != 0.0 && value != 1.0) badOption("badQuiet", arg, what + " must be true or false");
    return value == 1.0;
}

// The greedy rule's columns a pass: one real double, a whole number of at
// least 1.
int32_t lookaheadValue(const Call& call, int arg) {
    const mxArray* a = call.prhs[arg];
    const char* what = "the value of 'lookahead' must be a whole number from 1 to 2147483647";
    if (mxGetNumberOfElements(a) != 1 || !mxIsDouble(a) || mxIsComplex(a))
        badOption("badLookahead", arg, what);
    const double value = mxGetPr(a)[0];
    // The range tests must stay ahead of the cast, which is undefined for NaN or a value outside
    // int32_t. 2.5 passes them but is cast to 2, differs, and is refused.
    if (!(value >= 1.0 && value <= 2147483647.0 && value == static_cast<int32_t>(value)))
        badOption("badLookahead", arg, what);
    return static_cast<int32_t>(value);
}

}  // namespace

bool isDescOption(const Call& call, int arg) {
    const mxArray* a = call.prhs[arg];
    // Answers false where textArgument would throw, so a numeric argument can be probed without an
    // error.
    if (!mxIsChar(a) || mxGetM(a) > 1) return false;
    const std::string name = lowerCase(textArgument(call, arg, "option name", "badOption"));
    return name == "quiet" || name == "lookahead" || name == "scratch";
}

int descOptionStart(const Call& call) {
    // Starts at index 2, so a data set or folder in the first two places may itself be called
    // 'quiet'.
    for (int arg = 2; arg < call.nrhs; ++arg)
        if (isDescOption(call, arg)) return arg;
    return call.nrhs;
}

void readDescOptions(const Call& call, int first, DescSettings& s) {
    // Steps over name and value together, so a value is not tested as a name: 'scratch', 'quiet'
    // sets the folder quiet. Of a repeated option the last value stays.
    for (int arg = first; arg < call.nrhs; arg += 2) {
        if (!isDescOption(call, arg))
            badOption("badOption", arg,
                      "expected an option name here; the options are 'quiet' (true or false), "
                      "'lookahead' (a whole number) and 'scratch' (a folder or 'none')");
        const std::string name = lowerCase(textArgument(call, arg, "option name", "badOption"));
        if (arg + 1 >= call.nrhs) badOption("badOption", arg, "option '" + name + "' has no value");
        if (name == "quiet") {
            s.quiet = flagValue(call, arg + 1, "quiet");
        } else if (name == "lookahead") {
            s.lookahead = lookaheadValue(call, arg + 1);
        } else {
            const std::string folder =
                textArgument(call, arg + 1, "the value of 'scratch'", "badScratch");
            // Compared as typed, unlike the option names: 'None' is taken as a folder.
            s.scratch = folder != "none";
            s.scratchFolder = s.scratch ? folder : "";
        }
    }
}

}  // namespace tessext
