/*
 * Serves the points that are not in the cache and picks the cheapest way to move the cursor to
 * each. The next point overall is read as the next line, a later one in the same file by reading
 * on, and the rest through reach_point; lastRead_ and the cursor must describe the same point for
 * this choice to hold.
 */
#include "point_reader.h"

#include "binary_streams.h"

namespace tess {

PointReader::PointReader(const StreamList& streams, const std::vector<int32_t>& lineCounts,
                         const std::vector<double>& cache, int32_t M)
    : streams_(streams),
      lineCounts_(lineCounts),
      cache_(cache.data()),
      cachedCount_(M > 0 ? static_cast<int64_t>(cache.size()) / M : 0),
      M_(M) {
    cursor_.current = streams.empty() ? nullptr : streams.front().get();
}

PointReader::PointReader(const StreamList& streams, const std::vector<int32_t>& lineCounts,
                         const PointCache& cache, int32_t M)
    : streams_(streams),
      lineCounts_(lineCounts),
      cache_(nullptr),
      cachedCount_(cache.count()),
      M_(M),
      filled_(&cache) {
    cursor_.current = streams.empty() ? nullptr : streams.front().get();
}

const double* PointReader::readPoint(const std::vector<int32_t>& order, int32_t position,
                                     double* buffer) {
    const int32_t g = order[static_cast<size_t>(position)];
    if (!streams_.empty() && streams_.front()->binary) return readBinaryPoint(streams_, g, buffer);
    const int64_t ahead = lastRead_ >= 0 ? int64_t{g} - lastRead_ : 0;
    // Counted lines left in the current file. With 20 lines, 11 consumed, lastRead_ 10 and g 13,
    // ahead is 3 and left 9, so three lines are read. A step of one needs no such bound, because
    // readNextLine can change files.
    const int64_t left = cursor_.current ? lineCounts_[static_cast<size_t>(cursor_.fileIndex)] -
                                               cursor_.linesConsumed
                                         : 0;
    if (ahead == 1)
        readNextLine(cursor_, lineCounts_, streams_);
    else if (ahead > 1 && ahead <= left)
        // Further on in the same file: read on rather than from its start.
        for (int64_t l = 0; l < ahead; ++l) readNextLine(cursor_, lineCounts_, streams_);
    else
        reach_point(cursor_, firstIndex_, lineCounts_, order, streams_, position);
    parseCursorLine(cursor_, buffer, M_);
    lastRead_ = g;
    return buffer;
}

void PointReader::restart() {
    if (cursor_.current) {
        rewindStream(cursor_.current->in);
        cursor_.linesConsumed = 0;
    }
    lastRead_ = -1;
}

}  // namespace tess
