/*
 * Works out where the records of a binary descriptor file lie from its header and its length,
 * without checking the values. readBinaryLayout gathers descriptor, path and size in a Header and
 * passes it to one of three readers, for the .?vecs, .?bin and .npy families, which return a
 * layout only once the size they derive agrees with the file's length. Header also words the
 * faults, so that they name the path and, where it can be told, the record that is cut. readFileAt
 * is the positioned read beneath this, and BinaryFile uses it for the records as well.
 */
#include "binary_layout.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "descriptor_errors.h"

namespace tess {
namespace {

// One file's header, read for its layout.
struct Header {
    int fd;
    // A reference: the Header must not outlive the caller's path.
    const std::string& path;
    int64_t size;
    std::string name;  // ".u8bin" ...

    DescriptorFileError fault(int64_t record, const std::string& reason) const {
        return DescriptorFileError(path, record, path + ": " + reason);
    }

    void read(int64_t offset, void* out, int64_t bytes, const char* what) const {
        int err = 0;
        // A failed read that leaves err at 0 met the end of the file, which is reported as a file
        // too short rather than as a system error.
        if (readFileAt(fd, offset, out, bytes, err)) return;
        if (err != 0)
            throw DescriptorFileError(
                path, 0, "cannot read descriptor file '" + path + "': " + systemReason(err));
        throw fault(0, std::string("too short for the ") + what + " of a " + name + " file (" +
                           std::to_string(size) + " bytes)");
    }

    // The data after the header (held bytes) disagree with the expected
    // bytes: reason, and the first record that is cut or missing when the
    // data end early; otherwise the hint of another format.
    DescriptorFileError shortData(std::string reason, int64_t held, int64_t expected,
                                  int64_t recordBytes, bool hint) const {
        // A recordBytes of 0 means the dimension was unusable, and the test keeps it out of the
        // division. With records of 4 bytes, 40 expected and 18 held, 4 records are whole and
        // record 5 is truncated; with 16 held, record 5 is missing.
        if (held < expected && recordBytes > 0) {
            const int64_t whole = held / recordBytes;
            return fault(whole + 1, reason + ": record " + std::to_string(whole + 1) + " is " +
                                        (held % recordBytes != 0 ? "truncated" : "missing"));
        }
        return fault(0, hint ? reason + " (not a " + name + " file?)" : reason);
    }
};

uint32_t littleUint32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A layout of format with the type of its values (not .npy's: its header
// tells), nothing else known yet.
BinaryLayout typed(BinaryFormat format) {
    BinaryLayout l;
    l.format = format;
    switch (format) {
        case BinaryFormat::Bvecs:
        case BinaryFormat::U8bin:
        // Listed so that the switch covers every format; npyLayout sets the value type itself and
        // does not call this function.
        case BinaryFormat::Npy:
            l.value = BinaryValue::U8;
            l.valueBytes = 1;
            break;
        case BinaryFormat::I8bin:
            l.value = BinaryValue::I8;
            l.valueBytes = 1;
            break;
        case BinaryFormat::Ivecs:
            l.value = BinaryValue::I32;
            l.valueBytes = 4;
            break;
        case BinaryFormat::Fvecs:
        case BinaryFormat::Fbin:
            l.value = BinaryValue::F32;
            l.valueBytes = 4;
            break;
    }
    return l;
}

// The dimension of record 1 stands for the whole file, and the count follows from the length.
// Later records are not looked at here: BinaryFile::checkDimension compares their dimensions as
// they are read.
BinaryLayout vecsLayout(const Header& h, BinaryFormat format) {
    BinaryLayout l = typed(format);
    l.prefixBytes = 4;
    // An empty file is valid and gives a count, dimension and recordBytes of 0.
    if (h.size == 0) return l;  // no record, no dimension
    unsigned char prefix[4];
    h.read(0, prefix, 4, "dimension");
    int32_t d;
    std::memcpy(&d, prefix, 4);
    if (d <= 0 || d > kMaxBinaryDimension)
        throw h.fault(1,
                      "record 1: dimension " + std::to_string(d) + " (not a " + h.name + " file?)");
    l.dimension = d;
    // Widened to 64 bits before multiplying. An .fvecs dimension of 128 gives 4 + 128 * 4 = 516
    // bytes, so a file of 1032 bytes has 2 records, and one of 1100 bytes fails with 68 bytes of
    // record 3.
    l.recordBytes = 4 + int64_t{d} * l.valueBytes;
    l.count = h.size / l.recordBytes;
    const int64_t rest = h.size % l.recordBytes;
    if (rest != 0)
        throw h.fault(l.count + 1, "record " + std::to_string(l.count + 1) +
                                       " is truncated: " + std::to_string(rest) + " of its " +
                                       std::to_string(l.recordBytes) + " bytes (not a " + h.name +
                                       " file of dimension " + std::to_string(d) + "?)");
    return l;
}

BinaryLayout binLayout(const Header& h, BinaryFormat format) {
    BinaryLayout l = typed(format);
    unsigned char header[8];
    h.read(0, header, 8, "header");
    // Held as int64_t so that header values from 2^31 up stay positive and the product below is
    // taken in 64 bits.
    const int64_t n = littleUint32(header), d = littleUint32(header + 4);
    const bool sane = d > 0 && d <= kMaxBinaryDimension;
    // n < 2^32 and d <= 2^24: the product fits in 64 bits.
    const int64_t expected = sane ? n * d * l.valueBytes : -1;
    const int64_t held = h.size - 8;
    // The length must match exactly, so extra bytes are refused as well as missing ones. A .u8bin
    // header of 1000 points by 128 needs 128000 bytes after it, a file of 128008. Zero points with
    // a valid dimension pass when nothing follows the header.
    if (!sane || expected != held)
        throw h.shortData("the header gives " + std::to_string(n) + " points of " +
                              std::to_string(d) + " values" +
                              (sane ? " (" + std::to_string(expected) + " bytes after the header)"
                                    : std::string()) +
                              " but the file holds " + std::to_string(held) + " bytes after it",
                          held, expected, sane ? d * l.valueBytes : 0, true);
    l.dataOffset = 8;
    l.count = n;
    l.dimension = static_cast<int32_t>(d);
    l.recordBytes = d * l.valueBytes;
    return l;
}

// The value of the key in a .npy header dictionary: the text after "'key':"
// up to the next ',' or '}' outside brackets, trimmed.
std::string npyField(const std::string& header, const char* key) {
    // The quotes are part of the search, so a key is not found inside a longer word. A missing key
    // gives an empty string, which the comparisons in npyLayout refuse.
    const std::string quoted = std::string("'") + key + "'";
    const size_t at = header.find(quoted);
    if (at == std::string::npos) return {};
    size_t p = header.find(':', at + quoted.size());
    if (p == std::string::npos) return {};
    ++p;
    int depth = 0;
    size_t end = p;
    for (; end < header.size(); ++end) {
        const char c = header[end];
        if (c == '(') ++depth;
        if (c == ')') --depth;
        // Commas within round brackets do not end the value: from "'shape': (3, 4), }" comes "(3,
        // 4)". Quotes are kept, which is why npyLayout compares descr with "'<f4'", quotes
        // included.
        if (depth == 0 && (c == ',' || c == '}')) break;
    }
    std::string value = header.substr(p, end - p);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

BinaryLayout npyLayout(const Header& h) {
    BinaryLayout l;
    l.format = BinaryFormat::Npy;
    unsigned char start[12];
    // Ten bytes reach to the end of a version 1 length field: 6 of magic, 2 of version, 2 of
    // length.
    h.read(0, start, 10, "header");
    if (std::memcmp(start, "\x93NUMPY", 6) != 0)
        throw h.fault(0, "no .npy magic at its start (not a .npy file?)");
    // Version 1 has a 2-byte header length, versions 2 and 3 a 4-byte one.
    int64_t headerLength = start[8] | (start[9] << 8);
    int64_t headerStart = 10;
    if (start[6] >= 2) {
        // Read again from the start, now with the two further bytes of the longer length field, so
        // that the offsets into start stay those of the file.
        h.read(0, start, 12, "header");
        headerLength = littleUint32(start + 8);
        headerStart = 12;
    }
    std::string header(static_cast<size_t>(headerLength), '\0');
    h.read(headerStart, header.data(), headerLength, "header");
    const std::string descr = npyField(header, "descr");
    // Byte order means nothing for single bytes, so these spellings are equal. For floats only the
    // little-endian mark is accepted, because the values are later copied without swapping.
    if (descr == "'|u1'" || descr == "'<u1'" || descr == "'u1'") {
        l.value = BinaryValue::U8;
        l.valueBytes = 1;
    } else if (descr == "'<f4'") {
        l.value = BinaryValue::F32;
        l.valueBytes = 4;
    } else if (descr == "'<f8'") {
        l.value = BinaryValue::F64;
        l.valueBytes = 8;
    } else {
        throw h.fault(
            0, "array of type " + descr + " (uint8, little-endian float32 or float64 expected)");
    }
    // In Fortran order the values of one point would not lie together, and a record could not be
    // reached with one read.
    if (npyField(header, "fortran_order") != "False")
        throw h.fault(0, "array in Fortran order (C order expected)");
    const std::string shape = npyField(header, "shape");
    long long n = -1, d = -1;
    char tail[8] = {};
    // The tail takes what follows the second number up to a space, and must close the tuple.
    // "(5,)" stops after one number, and "(2, 3, 4)" leaves "," as its tail, so both are refused.
    // The width of 7 leaves room for the terminator in tail.
    if (std::sscanf(shape.c_str(), "(%lld, %lld%7s", &n, &d, tail) != 3 ||
        (std::strcmp(tail, ")") != 0 && std::strcmp(tail, ",)") != 0) || n < 0 ||
        n > (int64_t{1} << 36) || d <= 0 || d > kMaxBinaryDimension)
        throw h.fault(0, "array of shape " + shape + " (2-D, points by values expected)");
    l.dataOffset = headerStart + headerLength;
    l.count = n;
    l.dimension = static_cast<int32_t>(d);
    l.recordBytes = d * l.valueBytes;
    const int64_t expected = n * l.recordBytes;
    const int64_t held = h.size - l.dataOffset;
    // No hint of another format is given here, since the magic has already shown this to be a .npy
    // file.
    if (held != expected)
        throw h.shortData("the header gives " + std::to_string(n) + " x " + std::to_string(d) +
                              " values (" + std::to_string(expected) +
                              " bytes) but the file holds " + std::to_string(held) +
                              " bytes after its header",
                          held, expected, l.recordBytes, false);
    return l;
}

}  // namespace

// Reads exactly size bytes at offset and returns true, or returns false with err set to the
// system's error, or to 0 when the file ended first. pread leaves the descriptor's file position
// alone, so threads can share one descriptor. A size of 0 succeeds without a read.
bool readFileAt(int fd, int64_t offset, void* out, int64_t size, int& err) {
    auto* p = static_cast<unsigned char*>(out);
    err = 0;
    while (size > 0) {
        const ssize_t got = ::pread(fd, p, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (got < 0) {
            // A signal interrupted the call before any data came; nothing has advanced, so the
            // same read is repeated.
            if (errno == EINTR) continue;
            err = errno != 0 ? errno : EIO;
            return false;
        }
        if (got == 0) return false;
        // pread may return fewer bytes than asked for, so the loop goes on with the remainder.
        p += got;
        offset += got;
        size -= got;
    }
    return true;
}

std::string systemReason(int err) {
    // An error of 0 would read as success in a message about a failure, so it is worded as EIO.
    return std::generic_category().message(err != 0 ? err : EIO);
}

BinaryLayout readBinaryLayout(int fd, const std::string& path, int64_t size, BinaryFormat format) {
    const Header h{fd, path, size, std::string(".") + binaryFormatName(format)};
    switch (format) {
        case BinaryFormat::Bvecs:
        case BinaryFormat::Fvecs:
        case BinaryFormat::Ivecs:
            return vecsLayout(h, format);
        case BinaryFormat::U8bin:
        case BinaryFormat::Fbin:
        case BinaryFormat::I8bin:
            return binLayout(h, format);
        case BinaryFormat::Npy:
            // Leaves the switch for the return below, so that the function ends in a return on
            // every path.
            break;
    }
    return npyLayout(h);
}

}  // namespace tess
