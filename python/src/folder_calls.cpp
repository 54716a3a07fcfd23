#include "folder_calls.h"

#include "descriptor_files.h"
#include "descriptor_pipeline.h"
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
    points.n = tess::pointCount(counts, dir, files);
    points.X = tess::fillCache(streams, counts, points.M, points.n);
    return points;
}

}  // namespace tesspy
