// One tessbatch run, on one process or over ranks: the out-of-core pipeline
// (factorDescriptorDir) with its progress on standard error, then the pivot
// and factor files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch_settings.h"
#include "descriptor_pipeline.h"
#include "round_collective.h"

namespace tess {

// The run up to the result files: the progress lines on standard error (the
// per-iteration ones unless s.quiet, the progress line in their place with
// s.progress), the path list on standard output, this rank's rows of the
// factor returned; every report of the pipeline also goes to extra when
// given. Only rank 0 of c prints. Throws as runBatch, except for the output
// folder, the lock and the result files; also when the path list could not
// be written to standard output.
DescriptorFactor factorBatch(const BatchSettings& s, PipelineProgress* extra, RoundCollective& c);
DescriptorFactor factorBatch(const BatchSettings& s, PipelineProgress* extra = nullptr);

// Runs the pipeline with settings s on every rank of c (one process when c
// is left out; mpirun -np R tessbatch gives the same standard output,
// standard error and result files), rank 0 writing the progress lines to
// standard error (without the per-iteration ones when s.quiet), the path
// list to standard output, and the result files of s (text or .npy, see
// pivotFilePath and factorFilePath), the other ranks sending it their rows.
// Throws std::exception with a message naming the directory, file, line or
// setting at fault: a directory that cannot be listed, a malformed
// descriptor line, no points at all, no memory for G or the cache, a result
// file that cannot be written (the result files are replaced only when
// complete): factorBatch followed by the result files. Before any
// descriptor file is read, rank 0 creates the output folder when it is
// missing (one level) and takes the lock of the result names (ResultClaim:
// ResultsBusyError at once when another run holds it). P and G are written
// in full and on disk before either is renamed (publishAll). After them,
// one warning line on standard error when G holds NaN or infinite values.
// Over ranks every rank throws when any fails, rank 0 with the message one
// process gives.
//
// s.autoGamma chooses gamma from the points ("gamma : VALUE" on standard
// error); s.progress puts one progress line (ProgressMeter) in place of the
// iteration lines; s.report writes the JSON run report to that path after
// the result files (over ranks: each stage's time the slowest rank's, the
// peak memory the largest rank's, and their sum). Either ends with the line
// "reached rank : R | residual trace = T | trace / n = Q". A run with a
// given gamma that ends with gammaLooksTooLarge closes with one warning line
// suggesting --gamma auto. The thread count of s, when set, becomes the
// process's (setThreadCount); a bad TESS_THREADS throws ThreadCountError
// before anything is written.
void runBatch(const BatchSettings& s, RoundCollective& c);
void runBatch(const BatchSettings& s);

// The residual trace left is above 90 % of n after at least one column: with
// such a factor the kernel is nearly the identity.
bool gammaLooksTooLarge(const DescriptorFactor& f);

}  // namespace tess
