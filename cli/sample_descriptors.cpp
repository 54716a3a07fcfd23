/*
 * Builds clustered integer points from one seeded generator and writes them out as numbered files.
 * A single Random feeds the prototypes, then the file weights, then the points file by file, so
 * adding, dropping or reordering a draw changes all that follows. The format plays no part in the
 * draws, which is why text and binary output hold the same points. Each file's points are written
 * before the next file's are drawn.
 */
#include "sample_descriptors.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "binary_write.h"

namespace tess {
namespace {

// splitmix64: small, fast and the same everywhere.
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, bound).
    int32_t below(int32_t bound) {
        // bound must be positive: zero would divide by zero.
        return static_cast<int32_t>(next() % static_cast<uint64_t>(bound));
    }
};

constexpr int32_t kPrototypes = 12;

}  // namespace

std::vector<int32_t> writeSampleDescriptors(const std::string& dir, int32_t files, int32_t points,
                                            int32_t m, uint64_t seed, const std::string& format) {
    const bool text = format == "text";
    // Parsed before the directory is created, so an unknown format name leaves the disk untouched.
    const BinaryFormat binary = text ? BinaryFormat::U8bin : parseBinaryFormat(format);
    if (files < 1 || files > 999 || points < 0 || m < 1)
        throw std::invalid_argument(
            "writeSampleDescriptors: files must be 1..999, points >= 0, m >= 1");
    std::filesystem::create_directories(dir);
    Random rng{seed};

    // Prototypes: about a third of the features 0, the rest skewed to small values.
    std::vector<int32_t> prototype(static_cast<size_t>(kPrototypes) * m);
    for (auto& v : prototype) {
        if (rng.below(3) == 0) {
            v = 0;
        } else {
            // Squaring favours small values: u = 128 gives 64, 255 stays 255, and u below 16 gives
            // 0, adding to the zero features.
            const int32_t u = rng.below(256);
            v = u * u / 255;
        }
    }

    // Uneven file sizes: weights 1..4, the remainder going to the last file.
    std::vector<int32_t> weights(static_cast<size_t>(files));
    int64_t weightSum = 0;
    for (auto& w : weights) weightSum += (w = 1 + rng.below(4));
    std::vector<int32_t> counts(static_cast<size_t>(files));
    int64_t assigned = 0;
    for (int32_t f = 0; f < files; ++f) {
        // The product is 64-bit because points times 4 can overflow int32_t. Rounding down with 10
        // points and weights 1, 2, 4 gives 1, 2, 5; the last file then takes the 2 left over and
        // holds 7.
        counts[f] = static_cast<int32_t>(static_cast<int64_t>(points) * weights[f] / weightSum);
        assigned += counts[f];
    }
    counts.back() += static_cast<int32_t>(points - assigned);

    std::string line;
    std::vector<double> values;  // the points of one file, for a binary format
    for (int32_t f = 0; f < files; ++f) {
        char name[32];
        if (text)
            std::snprintf(name, sizeof name, "img%03d_sift_data", f + 1);
        else
            std::snprintf(name, sizeof name, "img%03d.%s", f + 1, binaryFormatName(binary));
        const std::string path = (std::filesystem::path(dir) / name).string();
        std::ofstream out;
        if (text) out.open(path, std::ios::binary | std::ios::trunc);
        values.clear();
        for (int32_t j = 0; j < counts[f] && (out || !text); ++j) {
            const int32_t* proto =
                prototype.data() + static_cast<size_t>(rng.below(kPrototypes)) * m;
            line.clear();
            for (int32_t i = 0; i < m; ++i) {
                // A zero feature stays 0 in 15 of 16 draws, otherwise becomes 1..3; others move by
                // -2..2, so 1 can reach -1 and 255 can reach 257, hence the clamp.
                int32_t v;
                if (proto[i] == 0)
                    v = rng.below(16) == 0 ? 1 + rng.below(3) : 0;
                else
                    v = proto[i] + rng.below(5) - 2;
                v = v < 0 ? 0 : (v > 255 ? 255 : v);
                values.push_back(v);
                if (i) line.push_back(' ');
                line += std::to_string(v);
            }
            line.push_back('\n');
            if (text) out << line;
        }
        if (!text) {
            // .i8bin holds -128..127: a sample with values above 127 is refused.
            writeBinaryDescriptors(path, binary, values.data(), counts[f], m);
            continue;
        }
        // Closing flushes the buffer, so the check below also catches a failed final write.
        out.close();
        if (!out) throw std::runtime_error("cannot write sample file '" + path + "'");
    }
    return counts;
}

}  // namespace tess
