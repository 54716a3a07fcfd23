#include "binary_inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the binary descriptor formats are read on little-endian machines only"
#endif

namespace tess {
namespace {

struct FormatName {
    BinaryFormat format;
    const char* name;
};

constexpr FormatName kFormats[] = {
    {BinaryFormat::Bvecs, "bvecs"}, {BinaryFormat::Fvecs, "fvecs"}, {BinaryFormat::Ivecs, "ivecs"},
    {BinaryFormat::U8bin, "u8bin"}, {BinaryFormat::Fbin, "fbin"},   {BinaryFormat::I8bin, "i8bin"},
    {BinaryFormat::Npy, "npy"},
};

// The largest dimension taken as one: a first int32 beyond it is not a
// dimension but another format's bytes.
constexpr int64_t kMaxDimension = 1 << 24;

std::string systemReason(int err) {
    return std::generic_category().message(err != 0 ? err : EIO);
}

// Reads exactly size bytes at offset; false at the end of the file, a
// system error (errno) thrown as the caller's.
bool readAt(int fd, int64_t offset, void* out, int64_t size, int& err) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t got = ::pread(fd, p, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (got == 0) {
            err = 0;
            return false;
        }
        p += got;
        offset += got;
        size -= got;
    }
    return true;
}

uint32_t littleUint32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The value of the key in a .npy header dictionary: the text after "'key':"
// up to the next ',' or '}' outside brackets, trimmed.
std::string npyField(const std::string& header, const char* key) {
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
        if (depth == 0 && (c == ',' || c == '}')) break;
    }
    std::string value = header.substr(p, end - p);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

}  // namespace

BinaryFormat parseBinaryFormat(std::string_view name) {
    for (const FormatName& f : kFormats)
        if (name == f.name) return f.format;
    throw std::invalid_argument(
        "expected one of bvecs, fvecs, ivecs, u8bin, fbin, i8bin, npy, got '" + std::string(name) +
        "'");
}

BinaryFormat binaryFormatOfPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        const std::string_view extension = std::string_view(path).substr(dot + 1);
        for (const FormatName& f : kFormats)
            if (extension == f.name) return f.format;
    }
    throw std::invalid_argument("the format of '" + path +
                                "' is not known by its name (.bvecs, .fvecs, .ivecs, .u8bin, "
                                ".fbin, .i8bin, .npy); give it with --input-format");
}

const char* binaryFormatName(BinaryFormat format) {
    for (const FormatName& f : kFormats)
        if (f.format == format) return f.name;
    return "?";
}

BinaryFile::BinaryFile(std::string path, BinaryFormat format) : path_(std::move(path)) {
    const std::string name = std::string(".") + binaryFormatName(format);
    auto fault = [&](int64_t record, const std::string& reason) {
        return DescriptorFileError(path_, record, path_ + ": " + reason);
    };
    struct stat st {};
    errno = 0;
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = fd_ < 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : errno);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        throw DescriptorFileError(
            path_, 0, "cannot open descriptor file '" + path_ + "': " + systemReason(err));
    }
    const int64_t size = st.st_size;
    BinaryLayout& l = layout_;
    l.format = format;
    int err = 0;
    auto readHeader = [&](int64_t offset, void* out, int64_t bytes, const char* what) {
        if (readAt(fd_, offset, out, bytes, err)) return;
        if (err != 0)
            throw DescriptorFileError(
                path_, 0, "cannot read descriptor file '" + path_ + "': " + systemReason(err));
        throw fault(0, "too short for the " + std::string(what) + " of a " + name + " file (" +
                           std::to_string(size) + " bytes)");
    };
    try {
        switch (format) {
            case BinaryFormat::Bvecs:
            case BinaryFormat::Fvecs:
            case BinaryFormat::Ivecs: {
                l.value = format == BinaryFormat::Bvecs   ? BinaryValue::U8
                          : format == BinaryFormat::Fvecs ? BinaryValue::F32
                                                          : BinaryValue::I32;
                l.valueBytes = format == BinaryFormat::Bvecs ? 1 : 4;
                l.prefixBytes = 4;
                if (size == 0) break;
                unsigned char prefix[4];
                readHeader(0, prefix, 4, "dimension");
                int32_t d;
                std::memcpy(&d, prefix, 4);
                if (d <= 0 || d > kMaxDimension)
                    throw fault(1, "record 1: dimension " + std::to_string(d) + " (not a " + name +
                                       " file?)");
                l.dimension = d;
                l.recordBytes = 4 + int64_t{d} * l.valueBytes;
                l.count = size / l.recordBytes;
                if (size % l.recordBytes != 0)
                    throw fault(l.count + 1,
                                "record " + std::to_string(l.count + 1) +
                                    " is truncated: " + std::to_string(size % l.recordBytes) +
                                    " of its " + std::to_string(l.recordBytes) + " bytes (not a " +
                                    name + " file of dimension " + std::to_string(d) + "?)");
                break;
            }
            case BinaryFormat::U8bin:
            case BinaryFormat::Fbin:
            case BinaryFormat::I8bin: {
                l.value = format == BinaryFormat::U8bin  ? BinaryValue::U8
                          : format == BinaryFormat::Fbin ? BinaryValue::F32
                                                         : BinaryValue::I8;
                l.valueBytes = format == BinaryFormat::Fbin ? 4 : 1;
                unsigned char header[8];
                readHeader(0, header, 8, "header");
                const int64_t n = littleUint32(header), d = littleUint32(header + 4);
                l.dataOffset = 8;
                // n < 2^32 and d <= 2^24: the product fits in 64 bits.
                const int64_t expected = d <= kMaxDimension ? n * d * l.valueBytes : -1;
                if (d == 0 || d > kMaxDimension || expected != size - 8) {
                    std::string reason =
                        "the header gives " + std::to_string(n) + " points of " +
                        std::to_string(d) + " values" +
                        (expected >= 0
                             ? " (" + std::to_string(expected) + " bytes after the header)"
                             : std::string()) +
                        " but the file holds " + std::to_string(size - 8) + " bytes after it";
                    const int64_t rowBytes = d * l.valueBytes;
                    if (d > 0 && d <= kMaxDimension && size - 8 < expected) {
                        const int64_t whole = (size - 8) / rowBytes;
                        reason += ": record " + std::to_string(whole + 1) + " is " +
                                  ((size - 8) % rowBytes != 0 ? "truncated" : "missing");
                        throw fault(whole + 1, reason);
                    }
                    throw fault(0, reason + " (not a " + name + " file?)");
                }
                l.count = n;
                l.dimension = static_cast<int32_t>(d);
                l.recordBytes = d * l.valueBytes;
                break;
            }
            case BinaryFormat::Npy: {
                unsigned char start[12];
                readHeader(0, start, 10, "header");
                if (std::memcmp(start, "\x93NUMPY", 6) != 0)
                    throw fault(0, "no .npy magic at its start (not a .npy file?)");
                int64_t headerLength = start[8] | (start[9] << 8);
                int64_t headerStart = 10;
                if (start[6] >= 2) {
                    readHeader(0, start, 12, "header");
                    headerLength = littleUint32(start + 8);
                    headerStart = 12;
                }
                std::string header(static_cast<size_t>(headerLength), '\0');
                readHeader(headerStart, header.data(), headerLength, "header");
                const std::string descr = npyField(header, "descr");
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
                    throw fault(0, "array of type " + descr +
                                       " (uint8, little-endian float32 or float64 expected)");
                }
                if (npyField(header, "fortran_order") != "False")
                    throw fault(0, "array in Fortran order (C order expected)");
                const std::string shape = npyField(header, "shape");
                int64_t n = -1, d = -1;
                char tail[8] = {};
                if (std::sscanf(shape.c_str(), "(%ld, %ld%7s", &n, &d, tail) != 3 ||
                    (std::strcmp(tail, ")") != 0 && std::strcmp(tail, ",)") != 0) || n < 0 ||
                    n > (int64_t{1} << 36) || d <= 0 || d > kMaxDimension)
                    throw fault(0, "array of shape " + shape + " (2-D, points by values expected)");
                l.dataOffset = headerStart + headerLength;
                l.count = n;
                l.dimension = static_cast<int32_t>(d);
                l.recordBytes = d * l.valueBytes;
                const int64_t expected = n * l.recordBytes;
                const int64_t held = size - l.dataOffset;
                if (held != expected) {
                    std::string reason = "the header gives " + std::to_string(n) + " x " +
                                         std::to_string(d) + " values (" +
                                         std::to_string(expected) + " bytes) but the file holds " +
                                         std::to_string(held) + " bytes after its header";
                    if (held < expected) {
                        const int64_t whole = held / l.recordBytes;
                        throw fault(whole + 1,
                                    reason + ": record " + std::to_string(whole + 1) + " is " +
                                        (held % l.recordBytes ? "truncated" : "missing"));
                    }
                    throw fault(0, reason);
                }
                break;
            }
        }
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

BinaryFile::~BinaryFile() {
    if (fd_ >= 0) ::close(fd_);
}

DescriptorFileError BinaryFile::recordError(int64_t r, const std::string& reason) const {
    return DescriptorFileError(path_, r + 1,
                               path_ + ": record " + std::to_string(r + 1) + ": " + reason);
}

void BinaryFile::checkDimension(int64_t r, const unsigned char* record) const {
    if (layout_.prefixBytes == 0) return;
    int32_t d;
    std::memcpy(&d, record, 4);
    if (d != layout_.dimension)
        throw recordError(r, "dimension " + std::to_string(d) + " where record 1 has " +
                                 std::to_string(layout_.dimension));
}

void BinaryFile::readRaw(int64_t a, int64_t b, unsigned char* raw) const {
    if (b <= a) return;
    int err = 0;
    const int64_t bytes = (b - a) * layout_.recordBytes;
    if (!readAt(fd_, layout_.dataOffset + a * layout_.recordBytes, raw, bytes, err)) {
        throw recordError(
            a, err != 0 ? "cannot read descriptor file '" + path_ + "': " + systemReason(err)
                        : "the file ends before it (shortened since it was opened?)");
    }
}

void BinaryFile::convert(int64_t r, const unsigned char* record, double* out) const {
    const BinaryLayout& l = layout_;
    checkDimension(r, record);
    const unsigned char* v = record + l.prefixBytes;
    const int32_t M = l.dimension;
    auto refuse = [&](int32_t f, double value) {
        const char* what = std::isnan(value) ? "is NaN" : value < 0 ? "is negative" : "is infinite";
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", value);
        throw recordError(r, "value " + std::to_string(f + 1) + " (" + text + ") " + what);
    };
    switch (l.value) {
        case BinaryValue::U8:
            for (int32_t f = 0; f < M; ++f) out[f] = static_cast<double>(v[f]);
            break;
        case BinaryValue::I8:
            for (int32_t f = 0; f < M; ++f) {
                const auto x = static_cast<int8_t>(v[f]);
                if (x < 0) refuse(f, x);
                out[f] = static_cast<double>(x);
            }
            break;
        case BinaryValue::I32:
            for (int32_t f = 0; f < M; ++f) {
                int32_t x;
                std::memcpy(&x, v + 4 * f, 4);
                if (x < 0) refuse(f, x);
                out[f] = static_cast<double>(x);
            }
            break;
        case BinaryValue::F32:
            for (int32_t f = 0; f < M; ++f) {
                float x;
                std::memcpy(&x, v + 4 * f, 4);
                // -0.0 passes, as the text "-0" does.
                if (!(x >= 0.0f) || std::isinf(x)) refuse(f, x);
                out[f] = static_cast<double>(x);
            }
            break;
        case BinaryValue::F64:
            for (int32_t f = 0; f < M; ++f) {
                double x;
                std::memcpy(&x, v + 8 * f, 8);
                if (!(x >= 0.0) || std::isinf(x)) refuse(f, x);
                out[f] = x;
            }
            break;
    }
}

void BinaryFile::readDoubles(int64_t a, int64_t b, double* out,
                             std::vector<unsigned char>& raw) const {
    if (b <= a) return;
    const auto bytes = static_cast<size_t>((b - a) * layout_.recordBytes);
    if (raw.size() < bytes) raw.resize(bytes);
    readRaw(a, b, raw.data());
    for (int64_t r = a; r < b; ++r)
        convert(r, raw.data() + (r - a) * layout_.recordBytes, out + (r - a) * layout_.dimension);
}

void BinaryFile::readBytes(int64_t a, int64_t b, uint8_t* out,
                           std::vector<unsigned char>& raw) const {
    if (!holdsBytes()) throw std::logic_error("readBytes: " + path_ + " does not hold bytes");
    if (b <= a) return;
    const auto bytes = static_cast<size_t>((b - a) * layout_.recordBytes);
    if (raw.size() < bytes) raw.resize(bytes);
    readRaw(a, b, raw.data());
    const BinaryLayout& l = layout_;
    for (int64_t r = a; r < b; ++r) {
        const unsigned char* record = raw.data() + (r - a) * l.recordBytes;
        checkDimension(r, record);
        std::memcpy(out + (r - a) * l.dimension, record + l.prefixBytes,
                    static_cast<size_t>(l.dimension));
    }
}

}  // namespace tess
