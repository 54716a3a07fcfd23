// Point cache and point access: every point of a descriptor directory by its
// global index, from the cache (the first K points) or from its file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "descriptor_files.h"

namespace tess {

// The number of points the cache may hold: the budget (bytes) less a 5 %
// reserve and the n x rank doubles of G, divided by 8 x M bytes per point,
// truncated toward zero and capped at n. A budget with no room left gives 0,
// with one warning line on standard error.
int32_t cachedCount(double budgetBytes, int32_t n, int32_t M, int32_t rank);

// Fills a cache of the first K points (K x M doubles, point-major) in global
// order, writing "total point : K" to standard error first. Files before the
// last one read are rewound with a clear state; the last one read is left
// just after point K-1. Throws std::runtime_error naming the path and line of
// a malformed line, or a file that delivers fewer lines than it was counted
// with; std::bad_alloc when the cache does not fit in memory.
std::vector<double> fillCache(StreamList& streams, const std::vector<int32_t>& lineCounts,
                              int32_t M, int32_t K);

// The cache for a memory budget in gigabytes (10^9 bytes):
// fillCache(streams, lineCounts, M, cachedCount(budget * 1e9, n, M, rank)).
std::vector<double> retrieve_data(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                  int32_t n, int32_t M, int32_t rank, int32_t budget);

// The file cursor: the file being read, its stream, the text of the last
// line read and how many lines of that file have been consumed.
struct FileCursor {
    int32_t fileIndex = 0;
    DescriptorFile* current = nullptr;
    std::string line;
    int64_t linesConsumed = 0;
};

// Positions the cursor on the point order[position]: locates its file
// (passing over files without lines), rewinds that file and reads up to and
// including the point's line into cursor.line. firstIndex receives the global
// index of the file's first point; the cursor's fileIndex, current and
// linesConsumed describe the file. Throws std::runtime_error naming the file
// when it delivers fewer lines than it was counted with.
void reach_point(FileCursor& cursor, int32_t& firstIndex, const std::vector<int32_t>& lineCounts,
                 const std::vector<int32_t>& order, const StreamList& streams, int32_t position);

// Reads the line of the point that follows, in global order, the point read
// last through the cursor, moving to the next file holding points when the
// current one has no line left. Throws std::runtime_error naming the file
// when no file is left (never moves past the last file).
void readNextLine(FileCursor& cursor, const std::vector<int32_t>& lineCounts,
                  const StreamList& streams);

// Parses the cursor's line into point (M values); a malformed line throws
// std::runtime_error "PATH:LINE: reason" (LINE 1-based).
void parseCursorLine(const FileCursor& cursor, double* point, int32_t M);

}  // namespace tess
