// Running a program in a working folder with its standard streams captured.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace tess::test {

struct Outcome {
    int status = -1;  // the exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs program with args (argv[1]...) in workDir, standard input closed
// off (/dev/null), and returns its exit status and both output streams.
Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workDir);

// The built tessbatch, run in workDir (the test depends on the tessbatch
// target).
Outcome runTessbatch(const std::vector<std::string>& args, const std::filesystem::path& workDir);

}  // namespace tess::test
