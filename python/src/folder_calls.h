// The descriptor-folder calls of the Python module: the out-of-core
// pipeline and the descriptor reader, with their progress lines and path
// list handed to a line callback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "descriptor_pipeline.h"

namespace tesspy {

// Which stream a line belongs to, as the callback receives it.
enum class Stream { Out = 1, Err = 2 };

// Receives each line (without its line end), on the thread that runs the
// call. Must not throw.
using LineCallback = std::function<void(Stream, const std::string&)>;

// The pipeline on s, every line laid out as tessbatch prints it (stage
// titles, "done", the stages' lines, the iteration lines unless s.quiet)
// going to lines. Throws what factorDescriptorDir throws.
tess::DescriptorFactor factorFolder(const tess::PipelineSettings& s, const LineCallback& lines);

// The points of the first `files` descriptor files of dir (a closing "/"
// included), in the order of the path list, read by the descriptor parser;
// the lines of listing, opening, counting and the cache go to lines. Throws
// NoPointsError, TooManyPointsError (more than 2^31 - 1) and what the
// stages throw (a directory that cannot be listed, a malformed or missing
// line named by file and line, std::bad_alloc).
tess::DescriptorPoints readFolder(const std::string& dir, int32_t files, const LineCallback& lines);

}  // namespace tesspy
