// Descriptor files: the stream list and line counting.
#pragma once

#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

// One descriptor file opened for the whole pipeline: its path (for messages)
// and its binary input stream.
struct DescriptorFile {
    std::string path;
    std::ifstream in;
};

// The stream list: entry i is file i of the path list. Copies refer to the
// same open files, so read positions and stream states carry over from one
// stage to the next. The files close when the last copy is destroyed.
using StreamList = std::vector<std::shared_ptr<DescriptorFile>>;

// Clears the state of in, then seeks to offset 0: an open file is ready to
// be read from its first line again; a stream whose file never opened fails
// the seek and so stays failed.
void rewindStream(std::istream& in);

// Opens one stream per path, in binary mode, writing each path as one line on
// standard error before opening it. A path that cannot be opened (the empty
// path included) gives a stream in the failed state; nothing else is said.
StreamList openFiles(std::vector<std::string> paths);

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
// number of lines of each, as countStreamLines counts them. The feature size is set from the first
// line of file 0 (only when the list is not empty). Every stream is then
// cleared and rewound to offset 0. Writes "file i has c lines" per file and
// "size of a feature : M" at the end to standard error, once every file is
// counted. Throws ThreadCountError for a bad TESS_THREADS.
std::vector<int32_t> countLines(StreamList& streams, int32_t& featureSize);

}  // namespace tess
