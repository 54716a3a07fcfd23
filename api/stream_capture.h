// The lines that the out-of-core layers still write to std::cout and
// std::cerr themselves, kept from the terminal while the public interface
// runs them.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tess::api {

// While alive, std::cout and std::cerr write into line buffers: each
// complete line (without its newline) goes to sink, when there is one, in
// the order written; an unterminated last line goes when the capture ends.
// One capture at a time in the process (a second waits for the first to
// end). Allocates the buffers. The sink must not throw.
class StreamCapture {
  public:
    using Sink = std::function<void(const std::string&)>;
    explicit StreamCapture(Sink sink);
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tess::api
