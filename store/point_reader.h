// Points by their position in an order, as a factorisation pass visits
// them: from the point cache, or read from their files through one cursor
// that the reader keeps to itself.
#pragma once

#include <cstdint>
#include <vector>

#include "descriptor_files.h"
#include "point_access.h"
#include "point_cache.h"

namespace tess {

class PointReader {
  public:
    // The points of the counted streams, the first cache.size() / M of them
    // from cache (point-major). Keeps references to all three: they must
    // outlive the reader. Allocates nothing.
    PointReader(const StreamList& streams, const std::vector<int32_t>& lineCounts,
                const std::vector<double>& cache, int32_t M);

    // The same over a filled cache (point_cache.h): a cached point held as
    // bytes is widened into buffer (the same values exactly). Reads the
    // cache's form at each read, so the cache may change form meanwhile.
    PointReader(const StreamList& streams, const std::vector<int32_t>& lineCounts,
                const PointCache& cache, int32_t M);

    // The M values of the point order[position] (position must index
    // order): its row of the cache when it is cached, else buffer (M
    // doubles) filled from its line. A point that directly follows, in global
    // order, the point read from a file just before it in this pass is read
    // as the next line (readNextLine), one further on in the same file by
    // reading on to it; any other is reached from its file's start
    // (reach_point). A cached point breaks the run. Throws
    // DescriptorFileError naming the file and line of a malformed line or of
    // a file that ends before its counted lines; std::out_of_range when the
    // point lies outside the files. Allocates only when the cursor's line
    // buffer grows.
    const double* point(const std::vector<int32_t>& order, int32_t position, double* buffer) {
        const int32_t g = order[static_cast<size_t>(position)];
        if (g >= 0 && g < cachedCount_) {
            lastRead_ = -1;
            if (filled_) return filled_->point(g, buffer);
            return cache_ + static_cast<int64_t>(g) * M_;
        }
        return readPoint(order, position, buffer);
    }

    // Starts a new pass: the stream read last is cleared and rewound, and the
    // next point read from a file is reached from its file's start.
    void restart();

    // The number of cached points.
    int64_t cachedCount() const { return cachedCount_; }

  private:
    // point() for a point that is not cached.
    const double* readPoint(const std::vector<int32_t>& order, int32_t position, double* buffer);

    const StreamList& streams_;
    const std::vector<int32_t>& lineCounts_;
    const double* cache_;
    int64_t cachedCount_;
    int32_t M_;
    const PointCache* filled_ = nullptr;
    FileCursor cursor_;
    int32_t firstIndex_ = 0;
    // The global index of the point read from a file just before, or -1 when
    // the pass has just started or a cached point came last.
    int32_t lastRead_ = -1;
};

}  // namespace tess
