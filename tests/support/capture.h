// Capture of a standard stream for a test.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

namespace tess::test {

// Redirects a standard stream into a string for the object's lifetime.
class Capture {
  public:
    explicit Capture(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(text_.rdbuf())) {}
    ~Capture() { stream_.rdbuf(old_); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::string text() const { return text_.str(); }

  private:
    std::ostream& stream_;
    std::ostringstream text_;
    std::streambuf* old_;
};

}  // namespace tess::test
