// Shared by the tessdesc and dirlist suites: the test builds of both
// extensions (their kernel directory lies in the build tree), calls with
// captured standard streams, descriptor folders made by the tests, and the
// result files they leave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mex_host.h"
#include "temp_dir.h"

namespace tess::test {

// The kernel directory of the test builds, with a closing "/"; created when
// missing.
std::string kernelDir();

// One argument for a call: text or a number.
mexhost::Array text(const std::string& s);
mexhost::Array number(double v);

// What a call left: the host's record, and what the stages wrote to the
// standard output (the path list) and the standard error stream.
struct DescCall {
    mexhost::CallResult host;
    std::string out;
    std::string err;
};

// Calls extension name ("tessdesc" or "dirlist", test build; or
// "FOLDER/NAME" for the build in mex/FOLDER) with the arguments and nlhs
// results requested (none by default).
DescCall call(const std::string& name, const std::vector<mexhost::Array>& args,
              long allocationLimit = -1, int nlhs = 0);

// The console text of a complete run with the given budget.
std::string fullConsole(int32_t budget);

// The result files of a data-set name and number of files.
struct Results {
    std::string pivot, factor, rank;  // paths
};
Results results(const std::string& name, int32_t files);
// Removes them, and any temporary file left beside them.
void removeResults(const Results& r);
// Names in the kernel directory that begin with a result file's name, the
// result files themselves included (temporary files show up here).
std::vector<std::string> leftovers(const Results& r);

// The values of a result file, split at the spaces (each followed by one).
std::vector<std::string> fields(const std::string& text);

// A descriptor folder of files imgNNN_sift_data, NNN = 1, 2, ..., with
// counts[i] points of m values in file i, in global order: feature 0 of
// point g is g (so no two points are equal), feature f > 0 is
// (g * 7 + f * 3) % 11 (zeros included). Returns each file's text.
std::vector<std::string> writeDescriptors(const TempDir& dir, const std::vector<int32_t>& counts,
                                          int32_t m);

// The number of open file descriptors of this process.
int openDescriptors();

}  // namespace tess::test
