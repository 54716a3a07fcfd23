/*
 * Opens one descriptor file in a binary format and turns runs of its records into doubles or
 * bytes. The constructor opens the file and has readBinaryLayout work out where the records lie;
 * after that the path, descriptor and layout stay unchanged, so the const readers write only to
 * the caller's memory. readDoubles and readBytes turn record numbers into byte offsets, fetch the
 * whole run through readRaw into the caller's buffer, then check and unpack it record by record. A
 * fault in a record is thrown with that record's number, counted from 1.
 */
#include "binary_inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "binary_layout.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the binary descriptor formats are read on little-endian machines only"
#endif

namespace tess {
namespace {

struct FormatName {
    BinaryFormat format;
    const char* name;
};

// One table serves both directions, name to format and format to name. The searches are linear, so
// the order of the entries does not matter, but a name must stay unique.
constexpr FormatName kFormats[] = {
    {BinaryFormat::Bvecs, "bvecs"}, {BinaryFormat::Fvecs, "fvecs"}, {BinaryFormat::Ivecs, "ivecs"},
    {BinaryFormat::U8bin, "u8bin"}, {BinaryFormat::Fbin, "fbin"},   {BinaryFormat::I8bin, "i8bin"},
    {BinaryFormat::Npy, "npy"},
};

}  // namespace

BinaryFormat parseBinaryFormat(std::string_view name) {
    for (const FormatName& f : kFormats)
        if (name == f.name) return f.format;
    // The names in this message and in that of binaryFormatOfPath are written out by hand: a
    // format added to kFormats must be added to both.
    throw std::invalid_argument(
        "expected one of bvecs, fvecs, ivecs, u8bin, fbin, i8bin, npy, got '" + std::string(name) +
        "'");
}

BinaryFormat binaryFormatOfPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // A dot counts only after the last slash: "/sets.npy/points" has no extension, while
    // "a.fbin.npy" is npy. The comparison is case-sensitive, so ".NPY" is refused.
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
    struct stat st {};
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    // Opening a directory read-only succeeds, so it has to be refused by its mode.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
        // The reason is taken before close, which may overwrite errno.
        const int err = fd_ < 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : errno);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        throw DescriptorFileError(
            path_, 0, "cannot open descriptor file '" + path_ + "': " + systemReason(err));
    }
    // The destructor does not run for an object whose constructor throws, so the descriptor must
    // be closed here.
    try {
        layout_ = readBinaryLayout(fd_, path_, st.st_size, format);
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
    // Copied rather than read through an int32_t pointer, since records need not be aligned: with
    // .bvecs records of dimension 3, the second one starts at byte 7.
    std::memcpy(&d, record, 4);
    if (d != layout_.dimension)
        throw recordError(r, "dimension " + std::to_string(d) + " where record 1 has " +
                                 std::to_string(layout_.dimension));
}

void BinaryFile::readRaw(int64_t a, int64_t b, unsigned char* raw) const {
    if (b <= a) return;
    int err = 0;
    const int64_t bytes = (b - a) * layout_.recordBytes;
    if (!readFileAt(fd_, layout_.dataOffset + a * layout_.recordBytes, raw, bytes, err)) {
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
    // Always throws, so the conversions after a call to it see accepted values only. NaN is tested
    // first because it compares false with 0; minus infinity is reported as negative.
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
                // The byte is reinterpreted as signed before the test: a stored 0xFF is -1 and is
                // refused, not read as 255.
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
                // Written as a negated >= so that NaN, for which the comparison is false, is
                // refused along with the negative values.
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
    // The buffer only grows, so a caller that passes the same one again avoids allocating for each
    // run.
    if (raw.size() < bytes) raw.resize(bytes);
    readRaw(a, b, raw.data());
    // Positions in both buffers count from a, not from the start of the file. For .bvecs records
    // of dimension 128 (132 bytes) and the run [10, 13), record 12 lies at raw + 264 and goes to
    // out + 256.
    for (int64_t r = a; r < b; ++r)
        convert(r, raw.data() + (r - a) * layout_.recordBytes, out + (r - a) * layout_.dimension);
}

void BinaryFile::readBytes(int64_t a, int64_t b, uint8_t* out,
                           std::vector<unsigned char>& raw) const {
    // Tested before the empty range, so that a call on the wrong type of file fails even when it
    // asks for no records.
    if (!holdsBytes()) throw std::logic_error("readBytes: " + path_ + " does not hold bytes");
    if (b <= a) return;
    const auto bytes = static_cast<size_t>((b - a) * layout_.recordBytes);
    if (raw.size() < bytes) raw.resize(bytes);
    readRaw(a, b, raw.data());
    const BinaryLayout& l = layout_;
    for (int64_t r = a; r < b; ++r) {
        const unsigned char* record = raw.data() + (r - a) * l.recordBytes;
        checkDimension(r, record);
        // Leaves out the dimension prefix, so the rows in out are contiguous, dimension bytes
        // apart.
        std::memcpy(out + (r - a) * l.dimension, record + l.prefixBytes,
                    static_cast<size_t>(l.dimension));
    }
}

}  // namespace tess
