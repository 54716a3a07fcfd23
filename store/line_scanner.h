// Reading the lines of a descriptor file in order through large reads: the
// lines are found with memchr in a buffer filled 256 KB at a time, instead
// of one getline per line through the stream's own small buffer. The lines
// are those getline gives: split at newline bytes, a last line without one
// included when it is not empty.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

class LineScanner {
  public:
    // Bytes read at a time.
    static constexpr size_t kChunkBytes = 256 * 1024;

    // Allocates the buffer (kChunkBytes).
    LineScanner();

    // Starts on in from its first byte: clears its state and rewinds it.
    void start(std::istream& in);

    // The next line, without its newline, in line; false (line untouched)
    // when the stream has no more. The view holds until the next call.
    // Allocates only when a line longer than what is left of the buffer
    // must be joined from two reads and the carry buffer grows.
    bool next(std::string_view& line);

    // Lines delivered since start().
    int64_t linesRead() const { return lines_; }

    // Skips up to count lines; returns how many there were.
    int64_t skip(int64_t count);

  private:
    bool fill();

    std::istream* in_ = nullptr;
    std::vector<char> buffer_;
    size_t begin_ = 0;  // first byte not yet delivered
    size_t end_ = 0;    // bytes in the buffer
    bool atEnd_ = true;
    std::string carry_;
    int64_t lines_ = 0;
};

}  // namespace tess
