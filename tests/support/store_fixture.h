// Descriptor folders for the tests of the store and what builds on it:
// files written from texts, opened and counted, and lines of known values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "descriptor_files.h"
#include "recorded_lines.h"
#include "temp_dir.h"

namespace tess::test {

// A descriptor directory written from whole-file texts: file i gets the
// name "imgNNN_sift_data" with NNN = i + 1. Returns the paths.
std::vector<std::string> writeDescriptorFiles(const TempDir& dir,
                                              const std::vector<std::string>& fileTexts);

// The same, opened and counted: the stream list (messages swallowed) and its
// counts and feature size.
struct OpenedFiles {
    StreamList streams;
    std::vector<int32_t> counts;
    int32_t featureSize = 0;
};
OpenedFiles openCounted(const TempDir& dir, const std::vector<std::string>& fileTexts);

// A stream list entry for a path that cannot be opened (in the failed state).
std::shared_ptr<DescriptorFile> unopened();

// The text of a line of M values, value f of point g being g * 100 + f.
std::string pointLine(int32_t g, int32_t M);
// The text of count such lines for the points first .. first + count - 1.
std::string pointLines(int32_t first, int32_t count, int32_t M);

// The line each stream reads next ("<none>" where it reads none), read.
std::vector<std::string> nextLines(const StreamList& streams);

}  // namespace tess::test
