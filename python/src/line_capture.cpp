/*
 * Swaps the buffers of std::cout and std::cerr for ones that cut the characters into lines for a
 * sink. Building the state takes a process-wide lock before the swap, and the lock is held until
 * the state is destroyed, after the streams are restored and unfinished lines delivered.
 */
#include "line_capture.h"

#include <iostream>
#include <mutex>
#include <streambuf>

namespace tesspy {
namespace {

std::mutex& captureLock() {
    static std::mutex lock;
    return lock;
}

// A stream buffer that collects characters and passes on whole lines.
class LineBuffer : public std::streambuf {
  public:
    LineBuffer(Stream stream, const LineCapture::Sink& sink) : stream_(stream), sink_(sink) {}
    // Passes on an unterminated last line.
    void finish() {
        if (!line_.empty()) emit();
    }

  protected:
    // No put area is ever set, so single characters arrive here and blocks in xsputn. Writing
    // "ab\ncd" emits "ab" at once and keeps "cd" for finish().
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        put(traits_type::to_char_type(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize count) override {
        for (std::streamsize i = 0; i < count; ++i) put(s[i]);
        return count;
    }

  private:
    void put(char c) {
        if (c == '\n')
            emit();
        else
            line_.push_back(c);
    }
    void emit() {
        std::string line;
        line.swap(line_);
        sink_(stream_, line);
    }

    Stream stream_;
    const LineCapture::Sink& sink_;
    std::string line_;
};

}  // namespace

struct LineCapture::State {
    explicit State(Sink s) : sink(std::move(s)), out(Stream::Out, sink), err(Stream::Err, sink) {}
    // Members are built in this order and destroyed in reverse: the lock comes first and goes
    // last, and sink must precede the buffers that refer to it.
    std::lock_guard<std::mutex> guard{captureLock()};
    Sink sink;
    LineBuffer out;
    LineBuffer err;
    std::streambuf* savedOut = nullptr;
    std::streambuf* savedErr = nullptr;
};

LineCapture::LineCapture(Sink sink) : state_(std::make_unique<State>(std::move(sink))) {
    std::cout.flush();
    std::cerr.flush();
    state_->savedOut = std::cout.rdbuf(&state_->out);
    state_->savedErr = std::cerr.rdbuf(&state_->err);
}

LineCapture::~LineCapture() {
    std::cout.rdbuf(state_->savedOut);
    std::cerr.rdbuf(state_->savedErr);
    state_->out.finish();
    state_->err.finish();
}

}  // namespace tesspy
