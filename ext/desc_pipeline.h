// The out-of-core pipeline as the descriptor-directory extensions run it:
// list, open and count the descriptor files, fill the point cache, factor.
#pragma once

#include <cstdint>
#include <vector>

#include "desc_arguments.h"

namespace tessext {

// What one factorisation leaves for the result files.
struct DescFactor {
    std::vector<int32_t> P;  // n entries, 1-based global point numbers in pivot order
    std::vector<double> G;   // n x maxRank, column-major (row i, column t at t * n + i)
    int32_t rank = 0;        // columns computed
};

// Runs the pipeline on s.descriptorDir with s.fileCount files, the budget,
// the maximum rank and gamma (as a float, tolerance 0). Each step writes its
// console line through mexPrintf ("extracting file names...", ...) and closes
// it with "done\n", or with a bare "\n" when the step fails. The stages write
// the path list to standard output and their counts and progress to
// standard error. The descriptor files are closed and the cache released
// before it returns or throws. Throws GatewayError cannotListDirectory (the
// directory cannot be read), noPoints, tooManyPoints (more than 2^31 - 1),
// badDescriptorFile (a malformed or missing line, named by file and line),
// outOfMemory (G, the cache or the working arrays).
DescFactor factorDescriptors(const DescSettings& s);

}  // namespace tessext
