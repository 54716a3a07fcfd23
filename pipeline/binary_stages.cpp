/*
 * Runs the listing, opening and counting stages for binary inputs; open keeps its result in
 * opened_, which counts only reads, so open must come first.
 */
#include "binary_stages.h"

#include "descriptor_files.h"

namespace tess {

std::vector<std::string> BinaryStages::list(LineSink& lines) const {
    for (const std::string& path : paths_) lines.line(LineStream::Out, path);
    return paths_;
}

StreamList BinaryStages::open(LineSink& lines) {
    raiseOpenFileLimit();
    std::vector<std::shared_ptr<const BinaryFile>> files;
    for (const std::string& path : paths_) {
        // Reported before the attempt, so if openBinaryFile throws, the last path shown is the
        // file at fault.
        lines.line(LineStream::Err, path);
        files.push_back(openBinaryFile(path, format_));
    }
    opened_ = binaryStreams(files);
    return opened_.streams;
}

std::vector<int32_t> BinaryStages::counts(int32_t& M, LineSink& lines) const {
    // These lines count records per input file, while the returned counts are per span.
    for (size_t i = 0; i < opened_.fileCounts.size(); ++i)
        lines.line(LineStream::Err, "file " + std::to_string(i) + " has " +
                                        std::to_string(opened_.fileCounts[i]) + " records");
    M = opened_.M;
    lines.line(LineStream::Err, featureSizeText(M));
    return opened_.spanCounts;
}

}  // namespace tess
