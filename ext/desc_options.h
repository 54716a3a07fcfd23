// The name-value options of the descriptor-directory extensions (tessdesc,
// dirlist), given after the positional arguments: 'quiet', true,
// 'lookahead', B and 'scratch', FOLDER (or 'none').
#pragma once

#include "gateway.h"

namespace tessext {

struct DescSettings;

// Whether argument arg (0-based) is a char array naming an option
// ('quiet', 'lookahead' or 'scratch', in any case).
bool isDescOption(const Call& call, int arg);

// The position of the first option: the first argument from position 3
// (argument index 2) on that names one, or nrhs when there is none.
int descOptionStart(const Call& call);

// Reads the name-value pairs from argument first on into s. Throws
// GatewayError badOption naming the argument for a name that is not an
// option or a name without a value, badQuiet unless the value of 'quiet' is
// one real or logical element, 0 or 1, badLookahead unless the value of
// 'lookahead' is one real double, a whole number from 1 to 2^31 - 1,
// badScratch unless the value of 'scratch' is a char row.
void readDescOptions(const Call& call, int first, DescSettings& s);

}  // namespace tessext
