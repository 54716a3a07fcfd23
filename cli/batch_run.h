// One tessbatch run: the out-of-core pipeline (factorDescriptorDir) with its
// progress on standard error, then the pivot and factor files.
#pragma once

#include "batch_settings.h"

namespace tess {

// Runs the pipeline with settings s, writing the progress lines to standard
// error (without the per-iteration ones when s.quiet) and the path list to
// standard output, and the result files of s (text or .npy, see
// pivotFilePath and factorFilePath). Throws std::exception with a
// message naming the directory, file, line or setting at fault: a directory
// that cannot be listed, a malformed descriptor line, no points at all, no
// memory for G or the cache, a result file that cannot be written (the
// result files are replaced only when complete).
// The thread count of s, when set, becomes the process's (setThreadCount);
// a bad TESS_THREADS throws ThreadCountError before anything is written.
void runBatch(const BatchSettings& s);

}  // namespace tess
