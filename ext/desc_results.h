// The result files of a descriptor-directory call: pivot list, factor and
// reached rank in the kernel directory.
#pragma once

#include <memory>
#include <string>

#include "result_claim.h"

#include "desc_arguments.h"
#include "desc_pipeline.h"

namespace tessext {

// The result file paths: kernelDir, then "P", "G" or "m", then the suffix
// "_" + number of files + "_" + data-set name. kernelDir ends with "/".
// rank is empty when no rank file is written.
struct DescResultPaths {
    std::string pivot;
    std::string factor;
    std::string rank;
};
DescResultPaths descResultPaths(const std::string& kernelDir, const DescSettings& s, bool rankFile);

// The kernel directory of this call: the environment variable
// TESS_KERNEL_DIR when it is set and not empty (read at every call; a
// closing "/" is added when missing), else builtIn (the build setting).
std::string kernelDirectory(const char* builtIn);

// Makes sure that result files can be created where the pivot file goes, by
// creating and removing a temporary file beside it, so that a missing or
// read-only kernel directory is reported before any work is done. Throws
// GatewayError cannotWriteResult naming the file and the system's reason.
void checkResultFolder(const DescResultPaths& paths);

// Takes the lock of the result names (see tess::ResultClaim), completing a
// publication that a killed call left half done (one line "NAME: NOTE" on
// standard error says so) and removing the temporaries that killed calls
// left beside them; held until the claim is destroyed. Throws GatewayError resultsBusy at once when
// another run holds it, cannotWriteResult when the lock file cannot be made.
std::unique_ptr<tess::ResultClaim> claimResults(const DescResultPaths& paths, const char* name);

// Writes P and G in the result text format (each value followed by one
// space) and, when paths.rank is set, the rank alone. Each file is written
// under a temporary name beside its target and renamed onto it when
// complete; all of them are on disk (fsync) before the first is renamed, so
// a failure before the renames leaves every earlier result untouched. No temporary
// file stays behind. Throws GatewayError cannotWriteResult naming the file
// and the system's reason.
void writeDescResults(const DescResultPaths& paths, const DescFactor& f);

// The results asked for (call.nlhs of at most 3; none for 0), in order: P
// (1 x n doubles, the 1-based point numbers of the pivot file), G (n x
// maxRank doubles, column-major, the values of the factor file before they
// are rounded to text) and the reached rank. Throws outOfMemory when the
// host cannot create them (nothing is stored then).
void storeDescResults(const Call& call, const DescFactor& f);

}  // namespace tessext
