// Descriptor files: the stream list and line counting.
#pragma once

#include <cstdint>
#include <exception>
#include <fstream>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "descriptor_errors.h"
#include "line_sink.h"

namespace tess {

struct BinarySpan;  // binary_inputs.h

// One descriptor file opened for the whole pipeline: its path (for messages)
// and its binary input stream.
struct DescriptorFile {
    std::string path;
    std::ifstream in;
    // A line may hold one number fewer than the feature size, the last value
    // then being 0.0 (set by checkFeatureLine).
    bool lastValueOptional = false;
    // A run of records of a binary input in place of a text file (its
    // stream then stays unopened): binary_streams.h.
    std::shared_ptr<const BinarySpan> binary;
};

// The stream list: entry i is file i of the path list. Copies refer to the
// same open files, so read positions and stream states carry over from one
// stage to the next. The files close when the last copy is destroyed.
using StreamList = std::vector<std::shared_ptr<DescriptorFile>>;

// Clears the state of in, then seeks to offset 0: an open file is ready to
// be read from its first line again; a stream whose file never opened fails
// the seek and so stays failed.
void rewindStream(std::istream& in);

// Opens one stream per path, in binary mode, handing each path to lines as
// one line of standard error before opening it (see openDescriptorFile). The soft limit
// of open files is raised to the hard limit first (raiseOpenFileLimit).
StreamList openFiles(std::vector<std::string> paths, LineSink& lines);

// Opens file.in on file.path in binary mode. The empty path (no file of that
// number) and a file that no longer exists give a stream in the failed
// state. Throws DescriptorFileError (line 0) "cannot open descriptor file
// 'PATH': REASON" when the path names a file that cannot be read: no
// permission, a folder, no file descriptor left; "cannot open descriptor
// file 'PATH': it is a FIFO, not a regular file" (a character device, a
// block device, a socket) when it is not a regular file, found without
// opening it.
void openDescriptorFile(DescriptorFile& file);

// Raises the soft limit of open files of the process to its hard limit, so
// that every descriptor file can stay open at once. Failure is ignored.
void raiseOpenFileLimit();

// Throws DescriptorFileError (line 0) "cannot read descriptor file 'PATH':
// REASON" when reading file.in met a read error (badbit) rather than its end.
void checkReadError(const DescriptorFile& file);

// The error checkReadError throws, built from errno (EIO when 0); for
// readers that record errors instead of throwing them.
DescriptorFileError readError(const DescriptorFile& file);

// The feature size comes from the first line of file 1 (streams[0]), so
// that file must begin with a point whenever the files hold any
// (lineCounts total above 0). Throws DescriptorFileError naming file 1 (or
// dir, when there is no file 1 or it is gone since the listing) when it is
// missing, empty or begins with an empty line, or when that line holds
// white space other than spaces between its values (checkSeparators). When its first line ends with
// a space, which counts one more than its values, sets lastValueOptional on every stream. Reads
// that line and rewinds the stream.
void checkFeatureLine(StreamList& streams, const std::vector<int32_t>& lineCounts,
                      const std::string& dir);

// Throws DescriptorFileError "PATH:1: white space other than spaces between
// the values ('\x09'); the values of a line are separated by spaces only"
// when line (the first of the file at path, its line end removed) holds a
// tab, vertical tab, form feed or carriage return between its first value
// and its last: the feature-size rule would count the values wrong. White
// space before the first value or after the last is left alone.
void checkSeparators(const std::string& path, std::string_view line);

// The feature size of a line: 1 plus the number of positions k (0 <= k <= L-2)
// where byte k is not a space (byte 32) and byte k + 1 is one.
int32_t featureSizeOf(std::string_view line);

// Counts the lines left in one stream, reading them through the caller's
// buffer (line ends are newline bytes; a last line without one counts too).
// When featureSize is not null it receives featureSizeOf(first line), the
// first line taken as empty when the stream delivers none. Leaves the stream
// at its end in the failed state. Allocates only when the buffer grows.
// (countLines applies it to every file; it takes any istream so that the rule
// can also be exercised on in-memory text.)
int32_t countStreamLines(std::istream& in, std::string& line, int32_t* featureSize);

// Reads every stream once from its start, with large reads (LineScanner),
// the files shared among teamSize threads (thread_count.h), and returns the
// number of lines of each, as countStreamLines counts them. The feature size
// is set from the first line of file 0 (only when the list is not empty).
// Every stream is then cleared and rewound to offset 0. Hands "file i has c
// lines" per file and "size of a feature : M" at the end to lines (standard
// error), once every file is counted. Throws DescriptorFileError
// (checkReadError) for the first file, in list order, whose reading failed
// (after the lines of the files before it); ThreadCountError for a bad
// TESS_THREADS.
std::vector<int32_t> countLines(StreamList& streams, int32_t& featureSize, LineSink& lines);

// The counts of one share of the files (share s of `shares` counts the
// files s, s + shares, ...; 0 elsewhere), as countLines counts them, on
// teamSize threads; nothing is reported.
struct LineCountShare {
    std::vector<int32_t> counts;
    int32_t featureSize = 1;     // of file 0's first line, when the share holds file 0
    int64_t failedFile = -1;     // the first file of the share whose reading failed, -1 none
    std::exception_ptr failure;  // its error
};
LineCountShare countLineShare(StreamList& streams, int32_t share, int32_t shares);

// The lines countLines reports: "file i has c lines" and
// "size of a feature : M".
std::string lineCountText(std::size_t file, int32_t count);
std::string featureSizeText(int32_t featureSize);

}  // namespace tess
