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

// How a program is started, beyond its arguments and working folder.
struct RunOptions {
    std::vector<std::string> env;  // "NAME=value", added to the environment
    std::string stdoutPath;        // standard output to this file ("" = captured)
    bool closedStdout = false;     // standard output closed instead
    int user = -1;                 // run as this user id (and its group), -1: as we are
    long openFiles = -1;           // soft and hard limits of open files (-1: as they are)
    long openFilesSoft = -1;       // a lower soft limit than openFiles (-1: the same)
    long fileSize = -1;            // the file size limit in bytes (ulimit -f; -1: as it is)
    bool hooked = false;           // runTessbatch: the test build (hookedTessbatchPath)
};

// Runs program with args (argv[1]...) in workDir, standard input closed
// off (/dev/null), and returns its exit status and both output streams.
Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workDir, const RunOptions& options = {});

// A program started and not yet waited for: finish() waits and collects.
class StartedProgram {
  public:
    StartedProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workDir, const RunOptions& options = {});
    ~StartedProgram();  // kills the program when finish() was not called
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
    int pid() const { return pid_; }
    // Waits until the program stops itself (SIGSTOP); false when it ended.
    bool waitStopped();
    // Waits for the end and returns status and streams.
    Outcome finish();

  private:
    TempDir streams_;
    int pid_ = -1;
};

// The built tessbatch, run in workDir (the test depends on the tessbatch
// target).
Outcome runTessbatch(const std::vector<std::string>& args, const std::filesystem::path& workDir,
                     const RunOptions& options = {});
std::string tessbatchPath();
// The test build of tessbatch with the test points of the result writers
// (TESS_TEST_POINT, tests/support/test_points.cpp; the test depends on the
// tessbatch_hooked target).
std::string hookedTessbatchPath();

}  // namespace tess::test
