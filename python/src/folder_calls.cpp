/*
 * Runs the descriptor pipeline or the points reader with its output lines passed to a callback.
 * Each call builds a sink on its own stack that translates the core's stream tag and forwards the
 * text. The sinks keep only a reference to the callback, so it must outlive the call.
 */
#include "folder_calls.h"

#include "stage_lines.h"

namespace tesspy {
namespace {

Stream streamOf(tess::LineStream stream) {
    return stream == tess::LineStream::Out ? Stream::Out : Stream::Err;
}

// Every report of the pipeline as lines to the callback.
class CallbackLines : public tess::StageLines {
  public:
    CallbackLines(const LineCallback& lines, bool iterationLines)
        : StageLines(iterationLines), lines_(lines) {}
    void emit(tess::LineStream stream, const std::string& text) override {
        lines_(streamOf(stream), text);
    }

  private:
    const LineCallback& lines_;
};

// The stages' own lines alone.
class PlainLines : public tess::LineSink {
  public:
    explicit PlainLines(const LineCallback& lines) : lines_(lines) {}
    void line(tess::LineStream stream, const std::string& text) override {
        lines_(streamOf(stream), text);
    }

  private:
    const LineCallback& lines_;
};

}  // namespace

tess::DescriptorFactor factorFolder(const tess::PipelineSettings& s, const LineCallback& lines) {
    CallbackLines progress(lines, !s.quiet);
    // The caller's quiet is already spent on the iteration lines above; the pipeline gets a copy
    // with it off, leaving s untouched.
    tess::PipelineSettings all = s;
    all.quiet = false;
    return tess::factorDescriptorDir(all, progress);
}

tess::DescriptorPoints readFolder(const std::string& dir, int32_t files,
                                  const LineCallback& lines) {
    PlainLines sink(lines);
    return tess::readDescriptorPoints(dir, files, sink);
}

}  // namespace tesspy
