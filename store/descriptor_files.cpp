#include "descriptor_files.h"

#include <iostream>

#include "first_error.h"
#include "line_scanner.h"
#include "thread_count.h"
#include "thread_team.h"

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

namespace {

// countStreamLines from the start of in, through large reads.
int32_t countFileLines(std::istream& in, int32_t* featureSize) {
    LineScanner scanner;
    scanner.start(in);
    std::string_view line;
    int32_t count = 0;
    if (scanner.next(line)) {
        ++count;
    } else {
        line = std::string_view();
    }
    if (featureSize) *featureSize = featureSizeOf(line);
    while (scanner.next(line)) ++count;
    return count;
}

}  // namespace

std::vector<int32_t> countLines(StreamList& streams, int32_t& featureSize) {
    std::vector<int32_t> counts(streams.size(), 0);
    const int64_t files = static_cast<int64_t>(streams.size());
    const int threads = teamSize(files, 1);
    FirstError errors(threads);
    runTeam(threads, [&](const ThreadTeam& team) {
        team.forEachDynamic(files, [&](int64_t i) {
            std::ifstream& in = streams[static_cast<size_t>(i)]->in;
            try {
                counts[static_cast<size_t>(i)] =
                    countFileLines(in, i == 0 ? &featureSize : nullptr);
            } catch (...) {  // no memory for the read buffer
                errors.record(team.index(), i, std::current_exception());
            }
            rewindStream(in);
        });
    });
    errors.rethrowFirst();
    for (size_t i = 0; i < streams.size(); ++i)
        std::cerr << "file " << i << " has " << counts[i] << " lines" << '\n' << std::flush;
    std::cerr << "size of a feature : " << featureSize << '\n' << std::flush;
    return counts;
}

}  // namespace tess
