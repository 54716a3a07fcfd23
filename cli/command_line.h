// tessbatch's command line: GNU-style options over the built-in settings.
#pragma once

#include <string>

#include "batch_settings.h"

namespace tess {

enum class CommandAction { Run, Help, Version };

struct CommandLine {
    CommandAction action = CommandAction::Run;
    BatchSettings settings;  // the defaults, changed by the options given
};

// Reads the options of argv[1..argc-1] with getopt_long (resetting its
// state first, so it may be called more than once). Options are read in
// order, a later one overriding an earlier; -h/--help and --version end the
// reading at once. Options stop at the first argument that is not one, and
// any such argument is refused. Throws std::invalid_argument with one line
// naming the option and the value at fault (no program name, no newline).
CommandLine parseCommandLine(int argc, char* const* argv);

// The --help text: usage, every option with its default, streams, exit
// statuses; ends with a newline.
std::string usageText();

// "tessbatch VERSION\n" and a line naming the instruction-set path the run
// takes ("instruction-set path: avx512\n"; simd_dispatch.h).
std::string versionText();

// The line that follows a command-line error: "Try 'tessbatch --help' ...".
std::string usageHint();

}  // namespace tess
