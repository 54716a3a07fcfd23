#include "npy_file.h"

#include <cstring>
#include <stdexcept>

#include "atomic_file.h"

namespace tess {
namespace {

constexpr size_t kPrefix = 10;  // magic (6), version (2), header length (2)
constexpr size_t kAlignment = 64;

// Appends the little-endian bytes of each value, a block at a time.
template <typename Bits, typename Value>
void appendLittleEndian(AtomicFile& file, const std::vector<Value>& values) {
    static_assert(sizeof(Bits) == sizeof(Value), "one unsigned word per value");
    constexpr size_t kBlockBytes = 8192 * sizeof(Value);
    std::string block;
    block.reserve(kBlockBytes);
    for (size_t i = 0; i < values.size(); ++i) {
        Bits bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        for (size_t b = 0; b < sizeof bits; ++b)
            block.push_back(static_cast<char>(bits >> (8 * b)));
        if (block.size() >= kBlockBytes) {
            file.write(block);
            block.clear();
        }
    }
    file.write(block);
}

}  // namespace

std::string npyHeader(std::string_view descr, bool fortranOrder,
                      const std::vector<int64_t>& shape) {
    std::string dict = "{'descr': '" + std::string(descr) +
                       "', 'fortran_order': " + (fortranOrder ? "True" : "False") + ", 'shape': (";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i) dict += ", ";
        dict += std::to_string(shape[i]);
    }
    if (shape.size() == 1) dict += ',';  // a 1-tuple
    dict += "), }";

    const size_t unpadded = kPrefix + dict.size() + 1;  // + the closing "\n"
    dict.append((kAlignment - unpadded % kAlignment) % kAlignment, ' ');
    dict += '\n';
    if (dict.size() > 0xFFFF)
        throw std::invalid_argument("npy header of " + std::to_string(dict.size()) +
                                    " bytes does not fit format version 1.0");

    std::string header("\x93NUMPY\x01\x00", 8);
    header += static_cast<char>(dict.size() & 0xFF);
    header += static_cast<char>(dict.size() >> 8);
    return header + dict;
}

namespace {

void checkShape(const std::vector<double>& values, int64_t rows, int64_t cols) {
    if (rows < 0 || cols < 0 ||
        static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) != values.size())
        throw std::invalid_argument("writeNpyFile: " + std::to_string(values.size()) +
                                    " values are not " + std::to_string(rows) + " x " +
                                    std::to_string(cols));
}

}  // namespace

void fillNpyFile(AtomicFile& file, const std::vector<int32_t>& values) {
    file.write(npyHeader("<i4", false, {static_cast<int64_t>(values.size())}));
    appendLittleEndian<uint32_t>(file, values);
}

void fillNpyFile(AtomicFile& file, const std::vector<double>& values, int64_t rows, int64_t cols) {
    checkShape(values, rows, cols);
    file.write(npyHeader("<f8", true, {rows, cols}));
    appendLittleEndian<uint64_t>(file, values);
}

void writeNpyFile(const std::string& path, const std::vector<int32_t>& values) {
    AtomicFile file(path);
    fillNpyFile(file, values);
    file.commit();
}

void writeNpyFile(const std::string& path, const std::vector<double>& values, int64_t rows,
                  int64_t cols) {
    checkShape(values, rows, cols);  // before any file is made
    AtomicFile file(path);
    fillNpyFile(file, values, rows, cols);
    file.commit();
}

}  // namespace tess
