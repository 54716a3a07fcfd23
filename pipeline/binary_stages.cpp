#include "binary_stages.h"

#include <iostream>

#include "descriptor_files.h"

namespace tess {

std::vector<std::string> BinaryStages::list() const {
    for (const std::string& path : paths_) std::cout << path << '\n' << std::flush;
    return paths_;
}

StreamList BinaryStages::open() {
    raiseOpenFileLimit();
    std::vector<std::shared_ptr<const BinaryFile>> files;
    for (const std::string& path : paths_) {
        std::cerr << path << '\n' << std::flush;
        files.push_back(openBinaryFile(path, format_));
    }
    opened_ = binaryStreams(files);
    return opened_.streams;
}

std::vector<int32_t> BinaryStages::counts(int32_t& M) const {
    for (size_t i = 0; i < opened_.fileCounts.size(); ++i)
        std::cerr << "file " << i << " has " << opened_.fileCounts[i] << " records" << '\n'
                  << std::flush;
    M = opened_.M;
    writeFeatureSize(M);
    return opened_.spanCounts;
}

}  // namespace tess
