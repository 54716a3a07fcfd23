/*
 * Swaps the buffers of std::cout and std::cerr for two LineBuffers while a StreamCapture lives,
 * and puts the saved ones back in its destructor. Each LineBuffer gathers characters up to a
 * newline, then passes the line to the sink they share. One mutex admits a single capture at a
 * time, another serialises the deliveries.
 */
#include "stream_capture.h"

#include <iostream>
#include <mutex>
#include <streambuf>
#include <utility>

namespace tess::api {
namespace {

// A stream buffer that hands over each line as it is completed. Writes from
// several threads are taken one at a time.
class LineBuffer : public std::streambuf {
  public:
    LineBuffer(std::mutex& lock, const StreamCapture::Sink& sink) : lock_(lock), sink_(sink) {}

    void flushPartial() {
        std::lock_guard<std::mutex> hold(lock_);
        if (!line_.empty()) emit();
    }

  protected:
    int overflow(int c) override {
        // A call with eof carries no character; not_eof returns a different value, so the stream
        // does not take it for a failure.
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        std::lock_guard<std::mutex> hold(lock_);
        take(ch);
        return c;
    }

    std::streamsize xsputn(const char* s, std::streamsize count) override {
        std::lock_guard<std::mutex> hold(lock_);
        for (std::streamsize k = 0; k < count; ++k) take(s[k]);
        return count;
    }

  private:
    void take(char ch) {
        if (ch == '\n')
            emit();
        else
            line_.push_back(ch);
    }

    // Runs with lock_ held, so the sink must not write to std::cout or std::cerr: that would lock
    // the same mutex again.
    void emit() {
        if (sink_) sink_(line_);
        line_.clear();
    }

    std::mutex& lock_;
    const StreamCapture::Sink& sink_;
    std::string line_;
};

std::mutex& oneCaptureAtATime() {
    static std::mutex captures;
    return captures;
}

}  // namespace

struct StreamCapture::State {
    explicit State(Sink s) : sink(std::move(s)), out(lines, sink), err(lines, sink) {}
    // Declared first, so the turn is taken before the other members exist and released after they
    // are gone. sink and lines must likewise precede the buffers, which keep references to them.
    std::unique_lock<std::mutex> turn{oneCaptureAtATime()};
    Sink sink;
    std::mutex lines;  // both buffers deliver into the one sink
    LineBuffer out;
    LineBuffer err;
    std::streambuf* savedOut = nullptr;
    std::streambuf* savedErr = nullptr;
};

StreamCapture::StreamCapture(Sink sink) : state_(std::make_unique<State>(std::move(sink))) {
    std::cout.flush();
    std::cerr.flush();
    state_->savedOut = std::cout.rdbuf(&state_->out);
    state_->savedErr = std::cerr.rdbuf(&state_->err);
}

StreamCapture::~StreamCapture() {
    // The streams get their own buffers back before the unfinished lines are delivered and the
    // LineBuffers destroyed.
    std::cout.rdbuf(state_->savedOut);
    std::cerr.rdbuf(state_->savedErr);
    state_->out.flushPartial();
    state_->err.flushPartial();
}

}  // namespace tess::api
