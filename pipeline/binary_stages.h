// The first stages of the pipeline for binary inputs (--input), in place of
// listing, opening and counting the text files of a folder: the input list,
// the files opened and their headers read, each with its lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binary_streams.h"
#include "line_sink.h"

namespace tess {

class BinaryStages {
  public:
    // paths: the input files in point order; format "" (by extension) or
    // a format name. Opens nothing yet.
    BinaryStages(std::vector<std::string> paths, std::string format)
        : paths_(std::move(paths)), format_(std::move(format)) {}

    // Whether there are binary inputs (else the folder's text files are read).
    bool active() const { return !paths_.empty(); }

    // The stage title for a stage of the text files (text) or its binary one.
    std::string title(const std::string& text, const char* binary) const {
        return active() ? std::string(binary) : text;
    }

    // The input list, each path handed to lines as one line of standard
    // output (the path list of a binary run).
    std::vector<std::string> list(LineSink& lines) const;

    // Opens every input, handing its path to lines (standard error) first,
    // and cuts them into spans. Throws what openBinaryFile and binaryStreams
    // throw (the first file at fault, in order).
    StreamList open(LineSink& lines);

    // The span counts (the stream list's line counts) and M, handing "file i
    // has c records" for each input (0-based i) and "size of a feature : M"
    // to lines (standard error).
    std::vector<int32_t> counts(int32_t& M, LineSink& lines) const;

  private:
    std::vector<std::string> paths_;
    std::string format_;
    BinaryStreams opened_;
};

}  // namespace tess
