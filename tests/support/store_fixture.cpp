/*
 * Writes numbered descriptor files, passes them through openFiles and then countLines with the
 * messages going to a NoLines, and builds or reads the lines that tests compare.
 */
#include "store_fixture.h"

#include <iostream>
#include <istream>

namespace tess::test {

std::vector<std::string> writeDescriptorFiles(const TempDir& dir,
                                              const std::vector<std::string>& fileTexts) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < fileTexts.size(); ++i) {
        std::string number = std::to_string(i + 1);
        // Pads to three digits, so 1 gives "001". The test on the size keeps the unsigned
        // subtraction from wrapping for numbers of four digits or more.
        number.insert(0, number.size() < 3 ? 3 - number.size() : 0, '0');
        paths.push_back(dir.write("img" + number + "_sift_data", fileTexts[i]));
    }
    return paths;
}

OpenedFiles openCounted(const TempDir& dir, const std::vector<std::string>& fileTexts) {
    const std::vector<std::string> paths = writeDescriptorFiles(dir, fileTexts);
    NoLines quiet;
    OpenedFiles opened;
    opened.streams = openFiles(paths, quiet);
    opened.counts = countLines(opened.streams, opened.featureSize, quiet);
    return opened;
}

std::shared_ptr<DescriptorFile> unopened() {
    NoLines quiet;
    return openFiles({""}, quiet).front();
}

std::string pointLine(int32_t g, int32_t M) {
    std::string line;
    for (int32_t f = 0; f < M; ++f) {
        if (f) line += ' ';
        // Point 2 with M = 3 gives "200 201 202". Values stay distinct between points only while M
        // is at most 100.
        line += std::to_string(g * 100 + f);
    }
    return line;
}

std::string pointLines(int32_t first, int32_t count, int32_t M) {
    std::string text;
    for (int32_t g = first; g < first + count; ++g) text += pointLine(g, M) + "\n";
    return text;
}

std::vector<std::string> nextLines(const StreamList& streams) {
    std::vector<std::string> lines;
    for (const auto& s : streams) {
        std::string line;
        // Each call moves every stream on by one line. An empty line is returned as an empty
        // string, unlike the end of a file or a failed stream.
        lines.push_back(std::getline(s->in, line) ? line : "<none>");
    }
    return lines;
}

}  // namespace tess::test
