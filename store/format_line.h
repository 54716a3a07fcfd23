// Parsing one descriptor line into a point.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tess {

// A descriptor line that does not hold a point; what() says what was wrong
// (callers add the file's path and the line number).
struct LineFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the first count numbers of line into point[0..count-1], each exactly
// the double that formatted extraction (istream >> double) gives; numbers
// after the first count are not read. Throws LineFormatError when the line
// holds fewer than count numbers, text that is not a number where a number
// must stand, or a value outside the double range. Allocates nothing.
void formatLine(double* point, int32_t count, std::string_view line);

}  // namespace tess
