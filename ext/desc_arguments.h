// The settings of one descriptor-directory call (tessdesc, dirlist): up to
// six positional arguments, each with a built-in default.
#pragma once

#include <cstdint>
#include <string>

#include "gateway.h"

namespace tessext {

struct DescSettings {
    std::string name = "bike";  // argument 1
    std::string descriptorDir = "/data/vorlen/QUARLEN/sift_descriptor/bike/10/10/bike/";  // 2
    int32_t fileCount = 20;  // argument 3, from 1 to 999
    int32_t budget = 2;      // argument 4, gigabytes of 10^9 bytes, 0 or more
    int32_t maxRank = 100;   // argument 5, 0 or more
    double gamma = 0.5;  // argument 6, not NaN, not negative; the factorisation uses it as a float
    bool autoGamma = false;  // argument 6 'auto': chosen from the points, as tessbatch --gamma auto
    bool quiet = false;      // option 'quiet': no iteration lines (desc_options.h)
    int32_t lookahead =
        0;  // option 'lookahead': kernel columns a pass computes at most, 0 the default
    // option 'scratch': the folder of the store of the points past the
    // memory ("" the system's temporary folder), or 'none' for no store
    bool scratch = true;
    std::string scratchFolder;
};

// The first element of real double argument arg, rounded by adding 0.5 and
// truncating toward zero (2.5 gives 3, -0.7 gives 0). Throws GatewayError
// `mnemonic` naming `what` and the argument when it is not a non-empty real
// double array, or when the rounded value is not a 32-bit integer of at
// least `low`.
int32_t roundedArgument(const Call& call, int arg, const char* what, const char* mnemonic,
                        int32_t low);

// Reads arguments 1 to nrhs over the defaults: up to six positional ones
// (the sixth may be 'auto'), then the name-value options of desc_options.h.
// Throws GatewayError tooManyInputs " Too many arguments!" for more than six
// positional arguments (none is read then), and the errors above for a bad
// argument.
DescSettings descSettings(const Call& call);

}  // namespace tessext
