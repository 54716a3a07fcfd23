/*
 * Hands out lines as views into one large buffer, copying only a line that crosses a refill. start
 * must come first; next then consumes the bytes from begin_ to end_ and calls fill once they run
 * out.
 */
#include "line_scanner.h"

#include <cstring>

namespace tess {

LineScanner::LineScanner() : buffer_(kChunkBytes) {}

void LineScanner::start(std::istream& in) {
    // A read that hit the end leaves the fail bit set, and seekg would then do nothing.
    in.clear();
    in.seekg(0, std::ios::beg);
    in_ = &in;
    begin_ = end_ = 0;
    atEnd_ = false;
    lines_ = 0;
}

// Overwrites the buffer from its start, so call it only when begin_ equals end_. A short read
// marks the end; a file of exactly one chunk needs a second read, which gives 0 bytes.
bool LineScanner::fill() {
    if (atEnd_ || !in_) return false;
    in_->read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    end_ = static_cast<size_t>(in_->gcount());
    begin_ = 0;
    if (end_ < buffer_.size()) atEnd_ = true;
    return end_ > 0;
}

bool LineScanner::next(std::string_view& line) {
    if (begin_ == end_ && !fill()) return false;
    const char* start = buffer_.data() + begin_;
    const void* nl = std::memchr(start, '\n', end_ - begin_);
    if (nl) {
        const size_t length = static_cast<size_t>(static_cast<const char*>(nl) - start);
        line = std::string_view(start, length);
        begin_ += length + 1;
        ++lines_;
        return true;
    }
    // The line runs on past the buffer: join its pieces.
    carry_.assign(start, end_ - begin_);
    // The piece is now in carry_, so the buffer counts as used up.
    begin_ = end_;
    while (fill()) {
        const char* piece = buffer_.data();
        const void* end = std::memchr(piece, '\n', end_);
        if (end) {
            const size_t length = static_cast<size_t>(static_cast<const char*>(end) - piece);
            carry_.append(piece, length);
            begin_ = length + 1;
            line = carry_;
            ++lines_;
            return true;
        }
        carry_.append(piece, end_);
        begin_ = end_;
    }
    if (carry_.empty()) return false;  // the stream ended with a newline
    line = carry_;
    ++lines_;
    return true;
}

int64_t LineScanner::skip(int64_t count) {
    int64_t skipped = 0;
    std::string_view line;
    while (skipped < count && next(line)) ++skipped;
    return skipped;
}

}  // namespace tess
