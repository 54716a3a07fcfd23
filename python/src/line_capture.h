// Lines that the C++ core writes to std::cout and std::cerr, handed to a
// callback instead of the terminal while a capture is alive.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tesspy {

// Which stream a captured line was written to.
enum class Stream { Out = 1, Err = 2 };

// While alive, std::cout and std::cerr write into line buffers: each
// complete line (without its newline) goes to sink, in the order written; an
// unterminated last line goes when the capture ends. Captures are taken one
// at a time process-wide (a second one waits), so take one only with the
// interpreter lock released. The sink runs on the thread that writes.
// Allocates the two buffers. The sink must not throw.
class LineCapture {
  public:
    using Sink = std::function<void(Stream, const std::string&)>;
    explicit LineCapture(Sink sink);
    ~LineCapture();
    LineCapture(const LineCapture&) = delete;
    LineCapture& operator=(const LineCapture&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tesspy
