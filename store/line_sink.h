// Where the library's report lines go. The store, the engine and the pipeline
// never print: they hand every line (the path list, the files opened, the
// counts, the cache size, warnings) to a sink, with the standard stream it
// belongs to, and each front end decides where it goes (a terminal, the host
// console, a Python callback, nowhere on the ranks that do not speak).
#pragma once

#include <string>

namespace tess {

// The stream a line belongs to: the path list goes to standard output,
// everything else to standard error.
enum class LineStream { Out, Err };

class LineSink {
  public:
    virtual ~LineSink() = default;
    // One line of stream, without its line end. Called on the thread that
    // runs the stage (never by the factorisation's worker threads).
    virtual void line(LineStream stream, const std::string& text) = 0;
};

// A sink that keeps nothing.
class NoLines : public LineSink {
  public:
    void line(LineStream, const std::string&) override {}
};

}  // namespace tess
