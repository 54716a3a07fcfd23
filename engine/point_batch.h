// The points of one kernel column that are computed together.
#pragma once

#include <cstdint>

namespace tess {

// Points whose kernel values are computed together (pointers into the cache
// or into one buffer per slot for points read from the files).
constexpr int32_t kBatch = 16;

// The points of positions [start, start + count) of one kernel column.
struct Batch {
    const double* points[kBatch];
    int32_t count = 0;
    int64_t start = 0;
    double* buffers = nullptr;  // kBatch x M doubles for points read from the files
};

}  // namespace tess
