#include "descriptor_files.h"

#include <iostream>

namespace tess {

void rewindStream(std::istream& in) {
    in.clear();
    in.seekg(0, std::ios::beg);
}

StreamList openFiles(std::vector<std::string> paths) {
    StreamList streams;
    streams.reserve(paths.size());
    for (std::string& path : paths) {
        std::cerr << path << '\n' << std::flush;
        auto file = std::make_shared<DescriptorFile>();
        file->path = std::move(path);
        file->in.open(file->path, std::ios::in | std::ios::binary);
        streams.push_back(std::move(file));
    }
    return streams;
}

int32_t featureSizeOf(std::string_view line) {
    int32_t size = 1;
    for (std::size_t k = 0; k + 1 < line.size(); ++k) {
        if (line[k] != ' ' && line[k + 1] == ' ') ++size;
    }
    return size;
}

int32_t countStreamLines(std::istream& in, std::string& line, int32_t* featureSize) {
    int32_t count = 0;
    if (std::getline(in, line)) {
        ++count;
    } else {
        line.clear();  // a failed read leaves the buffer as it was
    }
    if (featureSize) *featureSize = featureSizeOf(line);
    while (std::getline(in, line)) ++count;
    return count;
}

std::vector<int32_t> countLines(StreamList& streams, int32_t& featureSize) {
    std::vector<int32_t> counts(streams.size(), 0);
    std::string line;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        std::ifstream& in = streams[i]->in;
        counts[i] = countStreamLines(in, line, i == 0 ? &featureSize : nullptr);
        rewindStream(in);
        writeLineCount(i, counts[i]);
    }
    writeFeatureSize(featureSize);
    return counts;
}

void writeLineCount(std::size_t file, int32_t count) {
    std::cerr << "file " << file << " has " << count << " lines" << '\n' << std::flush;
}

void writeFeatureSize(int32_t featureSize) {
    std::cerr << "size of a feature : " << featureSize << '\n' << std::flush;
}

}  // namespace tess
