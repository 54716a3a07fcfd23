// Helpers for the tessbatch tests: running a program in a working
// folder with its standard streams captured, and whole-file reads.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

// The built tessbatch, run in workDir.
Outcome runTessbatch(const std::vector<std::string>& args, const std::filesystem::path& workDir);

// The bytes of a file ("" when it cannot be read).
std::string readFile(const std::filesystem::path& path);

// The names in a folder, sorted.
std::vector<std::string> folderEntries(const std::filesystem::path& folder);

}  // namespace tess::test
