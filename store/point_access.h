// Point cache and point access: every point of a descriptor directory by its
// global index, from the cache (the first K points) or from its file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "descriptor_errors.h"
#include "descriptor_files.h"
#include "line_sink.h"
#include "point_cache.h"

namespace tess {

// The number of points the cache may hold: the budget (bytes) less a 5 %
// reserve and the n x rank doubles of G, divided by 8 x M bytes per point,
// truncated toward zero and capped at n (M >= 1). A budget that does not even
// cover the reserve and G (or is NaN) gives 0, with one warning line (standard
// error) to lines saying that every point will be read from the files.
// The budget is a double so that budgets in bytes, fractional ones included,
// can be passed as they are.
int32_t cachedCount(double budgetBytes, int32_t n, int32_t M, int32_t rank, LineSink& lines);

// Fills a cache of the first K points (K x M doubles, point-major, flat
// index g x M + f in 64 bits) in global order, handing "total point : K"
// (standard error) to lines first; K = 0 touches no stream. Each file is read for as
// many lines as it was counted with (lines added after counting are not
// points). Files before the last one read are rewound with a clear state;
// the last one read (file L) is left just after point K-1, later files are
// untouched. The files are parsed by teamSize threads (thread_count.h), each
// file by one, with large reads (LineScanner); of several bad lines, the one
// of the lowest point is reported, as a reading in global order meets it
// first. Throws DescriptorFileError "PATH:LINE: reason" for a malformed
// line and naming the file when it delivers fewer lines than it was counted
// with, std::invalid_argument when the counts hold fewer than K points,
// std::bad_alloc when the cache does not fit in memory, ThreadCountError for
// a bad TESS_THREADS.
std::vector<double> fillCache(StreamList& streams, const std::vector<int32_t>& lineCounts,
                              int32_t M, int32_t K, LineSink& lines);

// fillCache into storage that is not initialised beforehand (point_cache.h),
// with the same lines, stream positions and errors. With bytesWhenTheyAre
// and text files, each thread parses its lines into a buffer of M doubles
// and stores them as bytes while every point so far is all bytes (an
// integer 0..255, +0.0): the cache's form is then Bytes, and only its first
// K x M bytes are touched. The first point that is not (any thread's) ends
// that attempt, and the files are parsed again from their starts as
// doubles: form Doubles. Without bytesWhenTheyAre, or when a cached file is
// a binary span, doubles of form Unchecked.
PointCache fillPointCache(StreamList& streams, const std::vector<int32_t>& lineCounts, int32_t M,
                          int32_t K, LineSink& lines, bool bytesWhenTheyAre);

// The line fillCache reports first: "total point : K".
std::string cachedCountText(int32_t K);

// budget gigabytes in bytes: the budget as a double multiplied by 10.0 nine
// times.
double decimalGigabytes(int32_t budget);

// The cache for a memory budget in gigabytes (10^9 bytes):
// fillCache(streams, lineCounts, M, cachedCount(decimalGigabytes(budget), n,
// M, rank, lines), lines).
std::vector<double> retrieve_data(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                  int32_t n, int32_t M, int32_t rank, int32_t budget,
                                  LineSink& lines);

// The file cursor: the file being read, its stream, the text of the last
// line read and how many lines of that file have been consumed since it was
// last rewound (the 1-based number of the line in `line`). reach_point and
// readNextLine keep all four up to date; a caller that rewinds the current
// stream itself sets linesConsumed to 0.
struct FileCursor {
    int32_t fileIndex = 0;
    DescriptorFile* current = nullptr;
    std::string line;
    int64_t linesConsumed = 0;
};

// Positions the cursor on the point order[position]: locates its file
// (passing over files without lines), clears and rewinds that file and reads
// up to and including the point's line into cursor.line. firstIndex receives
// the global index of the file's first point; the cursor's fileIndex, current
// and linesConsumed (= g - firstIndex + 1) describe the file. Throws
// DescriptorFileError naming the file when it delivers fewer lines than it
// was counted with; std::out_of_range when position or the point lies
// outside order or the files.
void reach_point(FileCursor& cursor, int32_t& firstIndex, const std::vector<int32_t>& lineCounts,
                 const std::vector<int32_t>& order, const StreamList& streams, int32_t position);

// Reads the line of the point that follows, in global order, the point read
// last through the cursor, moving to the next file holding points when the
// current one has no counted line left (the file left is cleared and
// rewound, the next one cleared, rewound and read from its first line; files
// counted empty are passed over untouched). A null cursor.current stands for
// streams[cursor.fileIndex]. Throws std::runtime_error naming the file when
// no file is left (the cursor then stays where it was: it never moves past
// the last file), DescriptorFileError when a file delivers fewer lines than
// it was counted with.
void readNextLine(FileCursor& cursor, const std::vector<int32_t>& lineCounts,
                  const StreamList& streams);

// Parses line lineNumber (1-based) of file into point (M values); a
// malformed line throws DescriptorFileError "PATH:LINE: reason".
void parseFileLine(const DescriptorFile& file, int64_t lineNumber, std::string_view line,
                   double* point, int32_t M);

// The error of a file that delivers only `delivered` lines of the `counted`
// it was counted with (its line: delivered + 1).
DescriptorFileError shortFileError(const DescriptorFile& file, int64_t delivered, int32_t counted);

// The error of a file whose lines end after `delivered` of the `counted`:
// readError when a read failed (the stream is bad), else shortFileError.
DescriptorFileError linesEndError(const DescriptorFile& file, int64_t delivered, int32_t counted);

// Parses the cursor's line into point (M values); a malformed line throws
// DescriptorFileError "PATH:LINE: reason" (LINE 1-based).
void parseCursorLine(const FileCursor& cursor, double* point, int32_t M);

}  // namespace tess
