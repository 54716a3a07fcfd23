// One tessbatch run: list, open and count the descriptor files, fill the
// point cache, factor, write the pivot and factor files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch_settings.h"

namespace tess {

// What the factorisation of a run leaves for its result files.
struct BatchFactor {
    std::vector<std::string> paths;  // the path list ("" where a file number has no file)
    std::vector<int32_t> P;          // n entries, 1-based point numbers in the order of G's rows
    std::vector<double> G;           // n x s.maxRank, column-major
    int32_t n = 0;                   // points
    int32_t rank = 0;                // columns computed
};

// The run up to the result files: the progress lines on standard error (the
// per-iteration ones unless s.quiet), the path list on standard output, the
// factor returned. Throws as runBatch, except for the result files.
BatchFactor factorBatch(const BatchSettings& s);

// Runs the pipeline with settings s, writing the progress lines to standard
// error (without the per-iteration ones when s.quiet) and the path list to
// standard output, and the result files of s (text or .npy, see
// pivotFilePath and factorFilePath). Throws std::exception with a
// message naming the directory, file, line or setting at fault: a directory
// that cannot be listed, a malformed descriptor line, no points at all, no
// memory for G or the cache, a result file that cannot be written (the
// result files are replaced only when complete).
// factorBatch followed by the result files.
void runBatch(const BatchSettings& s);

}  // namespace tess
