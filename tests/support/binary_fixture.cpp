/*
 * Builds repeatable point sets from a seed and writes the same values as text or in a binary
 * format, so that two readings can be compared. pointFiles makes the values, which descriptorText
 * and writeBinaryFiles then take; the fractions flag of a format case tells which kind of values
 * suits it.
 */
#include "binary_fixture.h"

#include <cstdio>

#include "binary_write.h"

namespace tess::test {

const std::vector<FormatCase>& binaryFormatCases() {
    // Members are set by position, so the fvecs and fbin rows repeat the default U8 only to reach
    // the fractions flag.
    static const std::vector<FormatCase> cases = {
        {"bvecs", BinaryFormat::Bvecs},
        {"fvecs", BinaryFormat::Fvecs, BinaryValue::U8, true},
        {"ivecs", BinaryFormat::Ivecs},
        {"u8bin", BinaryFormat::U8bin},
        {"fbin", BinaryFormat::Fbin, BinaryValue::U8, true},
        {"i8bin", BinaryFormat::I8bin},
        {"npy uint8", BinaryFormat::Npy, BinaryValue::U8},
        {"npy float32", BinaryFormat::Npy, BinaryValue::F32, true},
        {"npy float64", BinaryFormat::Npy, BinaryValue::F64, true},
    };
    return cases;
}

PointFiles pointFiles(const std::vector<int32_t>& counts, int32_t M, bool fractions,
                      uint64_t seed) {
    PointFiles p;
    p.M = M;
    // One state runs through all files: counts {2, 3} and {5} give the same values in the same
    // order.
    uint64_t state = seed;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    for (const int32_t count : counts) {
        std::vector<double> values;
        for (int64_t i = 0; i < int64_t{count} * M; ++i) {
            // Drawn even for the zero column, so each value uses exactly one draw.
            const uint64_t r = next();
            if (i % M == 1) {
                values.push_back(0.0);  // a 0 in every point, as SIFT data has
            } else if (fractions) {
                values.push_back(static_cast<double>(r % 1024) / 8.0);
            } else {
                values.push_back(static_cast<double>(r % 128));
            }
        }
        p.files.push_back(std::move(values));
    }
    return p;
}

std::string descriptorText(const std::vector<double>& values, int32_t M) {
    std::string text;
    char number[32];
    for (size_t i = 0; i < values.size(); ++i) {
        // 17 significant digits bring any finite double back exactly.
        std::snprintf(number, sizeof number, "%.17g", values[i]);
        text += number;
        // With M = 3, six values become "1 2 3\n4 5 6\n", with no space before a line end.
        text += (i + 1) % static_cast<size_t>(M) == 0 ? '\n' : ' ';
    }
    return text;
}

std::vector<std::string> writeBinaryFiles(const TempDir& dir, const PointFiles& points,
                                          const FormatCase& format, const std::string& stem) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < points.files.size(); ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%03zu.%s", stem.c_str(), i + 1,
                      binaryFormatName(format.format));
        const std::string path = (dir.path() / name).string();
        const std::vector<double>& v = points.files[i];
        // A file without values is written with 0 points, so paths stay aligned with points.files.
        writeBinaryDescriptors(path, format.format, v.data(),
                               static_cast<int64_t>(v.size()) / points.M, points.M, format.npy);
        paths.push_back(path);
    }
    return paths;
}

std::string bytesOf(int32_t v) {
    // The explicit length keeps zero bytes, which would otherwise end the string.
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string bytesOf(float v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace tess::test
