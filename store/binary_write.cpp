/*
 * Builds a whole binary descriptor file in memory, then writes it in one go. The shape goes ahead
 * of all points for .u8bin, .fbin, .i8bin and .npy, while the vecs formats repeat the dimension
 * before every point. Each value passes through append, and the file is opened only after the last
 * one has fitted, so a refused value leaves an existing file untouched.
 */
#include "binary_write.h"

#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tess {
namespace {

// Appends the bytes of v as type T; false (nothing appended) unless v
// converts to T and back exactly.
template <class T>
bool append(std::vector<unsigned char>& out, double v) {
    const double low = static_cast<double>(std::numeric_limits<T>::lowest());
    const double high = static_cast<double>(std::numeric_limits<T>::max());
    // The range test comes first because converting an out-of-range double to an integer type is
    // undefined; in its negated form it refuses NaN too. The round trip then catches lost digits:
    // for uint8_t, 300 fails the range and 2.5 comes back as 2.
    if (!(v >= low && v <= high) || static_cast<double>(static_cast<T>(v)) != v) return false;
    const T x = static_cast<T>(v);
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &x, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
    return true;
}

void appendUint32(std::vector<unsigned char>& out, uint32_t v) {
    unsigned char bytes[4];
    std::memcpy(bytes, &v, 4);
    out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace

void writeBinaryDescriptors(const std::string& path, BinaryFormat format, const double* values,
                            int64_t n, int32_t d, BinaryValue npyValue) {
    std::vector<unsigned char> out;
    const bool vecs = format == BinaryFormat::Bvecs || format == BinaryFormat::Fvecs ||
                      format == BinaryFormat::Ivecs;
    if (format == BinaryFormat::U8bin || format == BinaryFormat::Fbin ||
        format == BinaryFormat::I8bin) {
        // Point count first, then dimension, once per file; with n = 0 these 8 bytes are the whole
        // file.
        appendUint32(out, static_cast<uint32_t>(n));
        appendUint32(out, static_cast<uint32_t>(d));
    } else if (format == BinaryFormat::Npy) {
        // The switch below makes the same three-way choice for the values; the two must agree, or
        // the header would misdescribe the data.
        const char* descr = npyValue == BinaryValue::F32   ? "<f4"
                            : npyValue == BinaryValue::F64 ? "<f8"
                                                           : "|u1";
        std::string header = std::string("{'descr': '") + descr +
                             "', 'fortran_order': False, 'shape': (" + std::to_string(n) + ", " +
                             std::to_string(d) + "), }";
        // Magic, version 1.0, the length; the header padded to 64 bytes in all.
        while ((10 + header.size() + 1) % 64 != 0) header += ' ';
        // The newline and the 10 bytes ahead of header count towards the multiple of 64. Three
        // uint8 points of 2 values give 59 characters; 59 + 11 = 70, so 58 spaces bring the total
        // to 128 and header.size() to 118.
        header += '\n';
        out.insert(out.end(), {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0});
        // The length takes two bytes, low byte first: 118 is stored as 118, 0.
        out.push_back(static_cast<unsigned char>(header.size() & 0xff));
        out.push_back(static_cast<unsigned char>(header.size() >> 8));
        out.insert(out.end(), header.begin(), header.end());
    }
    for (int64_t i = 0; i < n; ++i) {
        if (vecs) appendUint32(out, static_cast<uint32_t>(d));
        for (int32_t f = 0; f < d; ++f) {
            const double v = values[i * d + f];
            bool fits = false;
            switch (format) {
                case BinaryFormat::Npy:
                    if (npyValue == BinaryValue::F64)
                        fits = append<double>(out, v);
                    else if (npyValue == BinaryValue::F32)
                        fits = append<float>(out, v);
                    else
                        fits = append<uint8_t>(out, v);
                    break;
                case BinaryFormat::Bvecs:
                case BinaryFormat::U8bin:
                    fits = append<uint8_t>(out, v);
                    break;
                case BinaryFormat::I8bin:
                    fits = append<int8_t>(out, v);
                    break;
                case BinaryFormat::Ivecs:
                    fits = append<int32_t>(out, v);
                    break;
                case BinaryFormat::Fvecs:
                case BinaryFormat::Fbin:
                    fits = append<float>(out, v);
                    break;
            }
            if (!fits)
                throw std::invalid_argument(path + ": value " + std::to_string(f + 1) +
                                            " of point " + std::to_string(i + 1) + " (" +
                                            std::to_string(v) + ") does not fit the ." +
                                            binaryFormatName(format) + " format");
        }
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // Closing flushes what is still buffered, so a write error that shows up only then is caught
    // by the test below.
    file.close();
    if (!file) throw std::runtime_error("cannot write descriptor file '" + path + "'");
}

}  // namespace tess
