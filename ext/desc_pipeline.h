// The out-of-core pipeline as the descriptor-directory extensions run it:
// their settings, their console lines and their error identifiers around
// tess::factorDescriptorDir.
#pragma once

#include "desc_arguments.h"
#include "descriptor_pipeline.h"

namespace tessext {

// What one factorisation leaves for the result files (P, G and rank).
using DescFactor = tess::DescriptorFactor;

// Runs the pipeline on s.descriptorDir with s.fileCount files, the budget in
// whole gigabytes, the maximum rank and gamma (as a float, tolerance 0). Each
// stage writes its console line through mexPrintf ("extracting file
// names...", ...) and closes it with "done\n", or with a bare "\n" when the
// stage fails; the iteration lines go to standard error. The stages write
// the path list to standard output and their counts and progress to
// standard error. The descriptor files are closed and the cache released
// before it returns or throws. Throws GatewayError cannotListDirectory (the
// directory cannot be read), noPoints, tooManyPoints (more than 2^31 - 1),
// badDescriptorFile (a malformed or missing line, named by file and line),
// outOfMemory (G, the cache or the working arrays); any other exception
// passes as it is (see rethrowAsGatewayError).
DescFactor factorDescriptors(const DescSettings& s);

}  // namespace tessext
