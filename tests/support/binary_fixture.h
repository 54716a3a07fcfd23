// Point sets written both as descriptor text and in each binary descriptor
// format, for the tests that compare the two.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binary_inputs.h"
#include "temp_dir.h"

namespace tess::test {

// One binary format under test; npy tells the .npy value type.
struct FormatCase {
    const char* name;
    BinaryFormat format;
    BinaryValue npy = BinaryValue::U8;
    bool fractions = false;  // holds the float values (not only integers 0..127)
};

// Every format and value type: .?vecs, .?bin, .npy as uint8, float32 and
// float64.
const std::vector<FormatCase>& binaryFormatCases();

// Points split over files: files[i] holds counts[i] points of M values, row
// by row. With fractions the values are dyadic (multiples of 1/8 up to
// 127.875, exact in float32 and in their decimal text), else integers from
// 0 to 127 (exact in every format); a few values are 0 in every point.
struct PointFiles {
    std::vector<std::vector<double>> files;
    int32_t M = 0;
};
PointFiles pointFiles(const std::vector<int32_t>& counts, int32_t M, bool fractions, uint64_t seed);

// The descriptor text of values (M a line, each value's exact decimal).
std::string descriptorText(const std::vector<double>& values, int32_t M);

// Writes the files in a format as dir/<stem>NNN.<format> and returns their
// paths.
std::vector<std::string> writeBinaryFiles(const TempDir& dir, const PointFiles& points,
                                          const FormatCase& format,
                                          const std::string& stem = "part");

// The little-endian bytes of a value, for files written byte by byte.
std::string bytesOf(int32_t v);
std::string bytesOf(float v);

}  // namespace tess::test
