// The descriptor-folder calls of the Python module: the out-of-core
// pipeline of tessbatch and the descriptor reader, with their progress lines
// and path list passed to a line callback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "batch_run.h"
#include "line_capture.h"

namespace tesspy {

// The pipeline of tessbatch on s (its result files aside): every line that
// the stages write goes to sink instead of the terminal. Throws what
// factorBatch throws.
tess::DescriptorFactor factorFolder(const tess::BatchSettings& s, const LineCapture::Sink& sink);

// The points of the first `files` descriptor files of dir (a closing "/"
// included), in the order of the path list, read by the descriptor parser.
struct FolderPoints {
    std::vector<double> X;  // n x M, point-major
    int32_t n = 0;
    int32_t M = 0;
};

// Lists, opens and counts the files and reads every point as the point
// cache does; each line the stages write goes to sink. Throws
// NoPointsError, TooManyPointsError (more than 2^31 - 1) and what
// the stages throw (a directory that cannot be listed, a malformed or
// missing line named by file and line, std::bad_alloc).
FolderPoints readFolder(const std::string& dir, int32_t files, const LineCapture::Sink& sink);

}  // namespace tesspy
