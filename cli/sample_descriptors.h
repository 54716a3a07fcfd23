// A deterministic sample of SIFT-like descriptor files, for the demo and the
// benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tess {

// Writes `files` descriptor files named "imgNNN_sift_data" (NNN = 001, 002,
// ...) into dir, creating dir when missing, with `points` points in all,
// spread unevenly over the files. Each point has m integer values in 0..255,
// many of them 0, drawn around one of a few prototypes so that the kernel
// has structure. The same arguments always give the same bytes.
// format "text" writes the text files above; a binary format name
// (parseBinaryFormat: bvecs, fvecs, ivecs, u8bin, fbin, i8bin, npy) writes
// the same points, file for file, as "imgNNN.FORMAT" (npy: uint8).
// Returns the number of points written to each file.
// Throws std::runtime_error naming the file that cannot be written,
// std::invalid_argument for an unknown format.
std::vector<int32_t> writeSampleDescriptors(const std::string& dir, int32_t files, int32_t points,
                                            int32_t m, uint64_t seed,
                                            const std::string& format = "text");

}  // namespace tess
