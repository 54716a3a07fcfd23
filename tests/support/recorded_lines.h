// A line sink for tests: the lines as the front ends print them, each with
// its line end, standard output's and standard error's apart.
#pragma once

#include <string>

#include "line_sink.h"

namespace tess::test {

class RecordedLines : public LineSink {
  public:
    void line(LineStream stream, const std::string& text) override {
        (stream == LineStream::Out ? out_ : err_) += text + "\n";
    }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

  private:
    std::string out_, err_;
};

}  // namespace tess::test
