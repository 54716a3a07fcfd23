/*
 * Carries the steps around the factorisation that do not depend on how many ranks run: settings go
 * in through pipelineSettings, folder and report path are tried before the work starts, and the
 * closing lines are written from the finished factor. Failures of the folder or the path list are
 * thrown as runtime_error with the system's reason where there is one; the warnings only print and
 * let the run succeed.
 */
#include "batch_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "atomic_file.h"
#include "printable_text.h"

namespace tess {
namespace {

// What the symbolic link at path names ("" when it cannot be read).
std::string linkTarget(const std::string& path) {
    std::string target(4096, '\0');
    // readlink adds no terminator, so the returned length sets the size; a target over 4096 bytes
    // is cut there.
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    target.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return target;
}

// The path list has gone to paths by now.
void checkPathList(std::ostream& paths) {
    const int err = errno;
    // The flushed stream also tests false when an earlier write to it had failed.
    if (paths.flush()) return;
    throw std::runtime_error("cannot write the path list to standard output" +
                             (err != 0 ? ": " + std::generic_category().message(err) : ""));
}

}  // namespace

void ErrorStreamProgress::stageEnd(PipelineStage stage) {
    // Checked before the base class ends the stage, so a lost path list throws first.
    if (stage == PipelineStage::ListFiles) checkPathList(paths_);
    StageLines::stageEnd(stage);
}

// A setting not copied here silently keeps the pipeline's default. Threads, output folder, format
// and report stay with runBatch.
PipelineSettings pipelineSettings(const BatchSettings& s, bool extra) {
    PipelineSettings p;
    p.descriptorDir = s.descriptorDir;
    p.fileCount = s.fileCount;
    p.maxRank = s.maxRank;
    p.memory = s.memory;
    p.gamma = s.gamma;
    p.autoGamma = s.autoGamma;
    p.tolerance = s.tolerance;
    // The iterations still reach the progress line and the other sink.
    p.quiet = s.quiet && !s.progress && !extra;
    p.pivot = s.pivot;
    p.checkpoint = s.checkpoint;
    p.inputs = s.inputs;
    p.inputFormat = s.inputFormat;
    p.scratch = s.scratch;
    return p;
}

void makeOutputFolder(const std::string& folder) {
    int err = 0;
    struct stat st {};
    if (::mkdir(folder.c_str(), 0777) != 0) {
        err = errno;
        // mkdir reports EEXIST for a link too, while stat follows it: ENOENT then means the link's
        // target is missing.
        if (err == EEXIST && ::stat(folder.c_str(), &st) != 0 && errno == ENOENT)
            throw std::runtime_error("cannot create output folder '" + folder +
                                     "': a dangling symbolic link to '" +
                                     printable(linkTarget(folder)) + "' is there");
        // An existing directory, also through a link, counts as success; anything else there
        // becomes ENOTDIR.
        if (err == EEXIST)
            err = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    if (err != 0)
        throw std::runtime_error("cannot create output folder '" + folder +
                                 "': " + std::generic_category().message(err));
}

void tellClaimNote(const ResultClaim& claim, std::ostream& err) {
    for (const std::string& note : claim.notes()) err << "tessbatch: " << note << std::endl;
}

void probeReportPath(const std::string& path) {
    if (!path.empty()) const AtomicFile probe(path);  // removed again, never renamed
}

// The flat index is zero-based and column-major, the printed place one-based: n = 100 and first =
// 250 give row 51, column 3. The test of n also keeps the integer division from a zero divisor.
void warnNonFinite(std::ostream& err, const NonFiniteValues& bad, int64_t n) {
    if (bad.count == 0 || n <= 0) return;
    err << "warning: the factor G holds " << bad.count
        << " values that are NaN or infinite; the first is at row " << bad.first % n + 1
        << ", column " << bad.first / n + 1 << std::endl;
}

// A null passesOfRule leaves out the pivot rule and its passes.
void writeReachedRank(const DescriptorFactor& f, std::ostream& err, const char* passesOfRule) {
    char line[160];
    std::snprintf(line, sizeof line, "reached rank : %d | residual trace = %g | trace / n = %g",
                  f.rank, static_cast<double>(f.trace), static_cast<double>(f.trace) / f.n);
    err << line;
    if (passesOfRule) err << " | pivot = " << passesOfRule << " | passes = " << f.passes;
    err << std::endl;
}

void warnLargeGamma(const DescriptorFactor& f, std::ostream& err) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "warning: the residual trace left is %.1f %% of n (%g of %d): "
                  "gamma %g is probably too large for the data; --gamma auto chooses one "
                  "from the points",
                  100.0 * f.trace / f.n, static_cast<double>(f.trace), f.n,
                  static_cast<double>(f.gamma));
    err << line << std::endl;
}

}  // namespace tess
