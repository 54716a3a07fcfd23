// A reader of .npy files (format version 1.0) written from the format's
// description, to check tessbatch's npy results without numpy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tess::test {

struct NpyArray {
    std::string descr;  // e.g. "<f8"
    bool fortranOrder = false;
    std::vector<int64_t> shape;
    std::string data;  // the bytes after the header
};

// Parses the bytes of an .npy file: magic "\x93NUMPY", version 1 0, a
// little-endian 16-bit header length, a header that ends in "\n" and makes
// the total header length a multiple of 64, holding exactly
// "{'descr': '...', 'fortran_order': True|False, 'shape': (...), }" before
// its padding spaces. Throws std::runtime_error saying what does not match.
NpyArray parseNpy(const std::string& bytes);

// The values as the little-endian bytes an .npy array of them holds.
std::string littleEndianBytes(const std::vector<double>& values);
std::string littleEndianBytes(const std::vector<int32_t>& values);

}  // namespace tess::test
