/*
 * Takes an .npy file apart strictly from front to back and turns values into the bytes to compare
 * its data with. parseNpy checks the fixed prefix and the header's length and padding first, then
 * walks the header text with one position that two small helpers move forward. Anything it does
 * not expect ends in an exception.
 */
#include "npy_reader.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace tess::test {
namespace {

// Bits must be an unsigned type of the same size as Value. Shifting instead of copying the bytes
// gives little-endian order on any machine: 1.0 is 0x3FF0000000000000 and becomes six zero bytes,
// then F0 and 3F.
template <typename Bits, typename Value>
std::string bytesOf(const std::vector<Value>& values) {
    std::string bytes;
    for (const Value v : values) {
        Bits bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (size_t b = 0; b < sizeof bits; ++b)
            bytes += static_cast<char>((bits >> (8 * b)) & 0xFF);
    }
    return bytes;
}

}  // namespace

NpyArray parseNpy(const std::string& bytes) {
    if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0)
        throw std::runtime_error("no .npy magic");
    if (bytes[6] != 1 || bytes[7] != 0) throw std::runtime_error("not format version 1.0");
    // The casts to unsigned char keep a byte of 0x80 or more from turning negative where char is
    // signed. Bytes 0x76 0x00 give 118, and 10 + 118 = 128 passes the check for a multiple of 64.
    const size_t headerLength = static_cast<unsigned char>(bytes[8]) |
                                static_cast<size_t>(static_cast<unsigned char>(bytes[9])) << 8;
    if (bytes.size() < 10 + headerLength) throw std::runtime_error("header longer than the file");
    if ((10 + headerLength) % 64 != 0)
        throw std::runtime_error("header not a multiple of 64 bytes");
    std::string header = bytes.substr(10, headerLength);
    if (header.empty() || header.back() != '\n')
        throw std::runtime_error("header not ended by \\n");
    header.pop_back();
    while (!header.empty() && header.back() == ' ') header.pop_back();

    // header: {'descr': 'D', 'fortran_order': B, 'shape': (S), }
    size_t at = 0;
    // The position moves only past text that matched, so it never exceeds the header's size, which
    // compare requires.
    auto expect = [&](const std::string& text) {
        if (header.compare(at, text.size(), text) != 0)
            throw std::runtime_error("unexpected header '" + header + "' at byte " +
                                     std::to_string(at));
        at += text.size();
    };
    // Leaves the position on the end character itself, so the next expect has to name it.
    auto upTo = [&](char end) {
        const size_t stop = header.find(end, at);
        if (stop == std::string::npos)
            throw std::runtime_error("unexpected header '" + header + "'");
        std::string part = header.substr(at, stop - at);
        at = stop;
        return part;
    };
    NpyArray array;
    expect("{'descr': '");
    array.descr = upTo('\'');
    expect("', 'fortran_order': ");
    // Whatever is not True must then be exactly False, or expect throws.
    array.fortranOrder = header.compare(at, 4, "True") == 0;
    expect(array.fortranOrder ? "True" : "False");
    expect(", 'shape': (");
    const std::string shape = upTo(')');
    expect("), }");
    if (at != header.size()) throw std::runtime_error("unexpected header end '" + header + "'");

    // "(n,)" for one dimension, "(a, b)" for more, "()" for none.
    std::istringstream extents(shape);
    // "3, 4" splits into "3" and " 4". "3," gives only "3", because getline yields no empty part
    // after a last comma, and an empty shape gives no extents.
    for (std::string extent; std::getline(extents, extent, ',');) {
        // Takes off a single space only; a second one fails the digit check below.
        if (extent.size() > 1 && extent[0] == ' ') extent.erase(0, 1);
        if (extent.empty() || extent.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error("unexpected shape '(" + shape + ")'");
        array.shape.push_back(std::stoll(extent));
    }
    // A 1-tuple is written "(n,)"; "(n)" would be a plain number in Python.
    if (array.shape.size() == 1 && shape.back() != ',')
        throw std::runtime_error("a shape of one dimension without its comma");
    // The number of data bytes is not compared with shape and descr here.
    array.data = bytes.substr(10 + headerLength);
    return array;
}

std::string littleEndianBytes(const std::vector<double>& values) {
    return bytesOf<uint64_t>(values);
}

std::string littleEndianBytes(const std::vector<int32_t>& values) {
    return bytesOf<uint32_t>(values);
}

}  // namespace tess::test
