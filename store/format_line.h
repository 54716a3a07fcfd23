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
// the double that formatted extraction (istream >> double, "C" locale) gives:
// white space of any kind (space, \t, \n, \v, \f, \r) is skipped before a
// number; a number is an optional sign ('+' or '-'), digits with at most one
// decimal point ("5." and ".5" included), and an optional exponent (e or E,
// an optional sign, digits); values that underflow give the subnormal or the
// signed zero that extraction gives. Numbers after the first count are not
// read, nor is anything after them.
// Throws LineFormatError, what() saying which value and why, when the line
// holds fewer than count numbers, text that is not a number where a number
// must stand, or a value beyond the double range (where extraction fails).
// Unlike extraction, which would read a prefix and leave the rest for the
// next value, text glued to a number ("12abc", "1.5.3", "1e5e3", "0x10") is
// refused as a whole: each of the count numbers must end at white space or
// at the end of the line. On an error, the values before the faulty one
// have been written and the others are untouched. Reads only the bytes of
// the view; allocates only to build the message of an error.
void formatLine(double* point, int32_t count, std::string_view line);

// formatLine for files written with a space after every value, whose
// feature size counts one more than their values: a line holding exactly
// count - 1 numbers gives them and 0.0 as the last value; any other line is
// read (and refused) as formatLine reads it. Allocates only for an error.
void formatLineLastOptional(double* point, int32_t count, std::string_view line);

}  // namespace tess
