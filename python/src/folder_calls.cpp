#include "folder_calls.h"

#include <numeric>
#include <stdexcept>

#include "descriptor_files.h"
#include "file_naming.h"
#include "point_access.h"

namespace tesspy {

tess::DescriptorFactor factorFolder(const tess::BatchSettings& s, const LineCapture::Sink& sink) {
    LineCapture capture(sink);
    return tess::factorBatch(s);
}

FolderPoints readFolder(const std::string& dir, int32_t files, const LineCapture::Sink& sink) {
    LineCapture capture(sink);
    tess::StreamList streams = tess::openFiles(tess::dirList(dir, files));
    FolderPoints points;
    const std::vector<int32_t> counts = tess::countLines(streams, points.M);
    const int64_t total = std::accumulate(counts.begin(), counts.end(), int64_t{0});
    if (total == 0)
        throw std::runtime_error("no points in the descriptor files of '" + dir +
                                 "' (no descriptor file found, or all are empty)");
    if (total > INT32_MAX)
        throw std::runtime_error("too many points in '" + dir + "': " + std::to_string(total));
    points.n = static_cast<int32_t>(total);
    points.X = tess::fillCache(streams, counts, points.M, points.n);
    return points;
}

}  // namespace tesspy
