// A benchmark's descriptor folder opened, counted and read whole, as the
// engine's benchmarks start from it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "descriptor_files.h"
#include "point_access.h"

namespace bench {

// The opened, counted descriptor files and every point, in global order.
struct SampleFiles {
    std::vector<std::string> paths;  // dir/imgNNN_sift_data, files 1 to files
    tess::StreamList streams;
    std::vector<int32_t> counts;
    int32_t n = 0;
    int32_t M = 0;
    std::vector<double> all;  // the cache of every point
};

// Opens and counts the files of dir and caches every point, with the store's
// progress lines swallowed. Throws what the store throws.
inline SampleFiles openSampleFiles(const std::string& dir, int32_t files) {
    SampleFiles s;
    char name[32];
    for (int f = 1; f <= files; ++f) {
        std::snprintf(name, sizeof name, "/img%03d_sift_data", f);
        s.paths.push_back(dir + name);
    }
    tess::NoLines quiet;
    s.streams = tess::openFiles(s.paths, quiet);
    s.counts = tess::countLines(s.streams, s.M, quiet);
    s.n = std::accumulate(s.counts.begin(), s.counts.end(), 0);
    s.all = tess::fillCache(s.streams, s.counts, s.M, s.n, quiet);
    return s;
}

}  // namespace bench
