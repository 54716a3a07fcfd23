// The .npy writer: header layout and exact data bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "npy_file.h"
#include "npy_reader.h"
#include "process_run.h"
#include "store_fixture.h"

namespace tess::test {
namespace {

// Every header is a multiple of 64 bytes and ends in "\n", the padding
// included when none is needed; the dictionary reads back as written.
TEST(NpyFile, HeaderLayout) {
    // The prefix is 6 magic bytes, 2 of version and a 2-byte little-endian length: 0x0076 = 118,
    // which is 57 characters of dictionary, 60 spaces and the newline. With the 10 bytes before
    // them that makes 128 = 2 x 64. The explicit 10 keeps the NUL bytes of the literal.
    EXPECT_EQ(npyHeader("<i4", false, {5}),
              std::string("\x93NUMPY\x01\x00\x76\x00", 10) +
                  "{'descr': '<i4', 'fortran_order': False, 'shape': (5,), }" +
                  std::string(60, ' ') + "\n");
    bool unpadded = false;
    for (size_t dims = 0; dims < 64; ++dims) {
        // Extents of 1, 6 and 19 digits, over a growing number of dimensions, shift the end of the
        // dictionary against the 64-byte grid.
        for (const int64_t extent : {int64_t{0}, int64_t{7}, int64_t{123456}, int64_t{1} << 62}) {
            const std::vector<int64_t> shape(dims, extent);
            const std::string header = npyHeader("<f8", true, shape);
            ASSERT_EQ(header.size() % 64, 0u) << dims << " x " << extent;
            ASSERT_EQ(header.back(), '\n');
            // A closing brace right before the newline means no padding; one such shape is enough.
            unpadded = unpadded || header[header.size() - 2] == '}';
            const NpyArray parsed = parseNpy(header);
            EXPECT_EQ(parsed.descr, "<f8");
            EXPECT_TRUE(parsed.fortranOrder);
            EXPECT_EQ(parsed.shape, shape);
            EXPECT_TRUE(parsed.data.empty());
        }
    }
    EXPECT_TRUE(unpadded) << "no shape gave a header that needs no padding";
    // At about three characters an extent the dictionary nears 90000 bytes, past the 65535 that
    // the two-byte length can hold.
    EXPECT_THROW(npyHeader("<f8", false, std::vector<int64_t>(30000, 1)), std::invalid_argument);
}

double fromBits(uint64_t bits) {
    // Copying the bits keeps the NaN's payload, which arithmetic need not do.
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The values' bits, little-endian, after the header; G in column order as
// given (the caller's column-major storage is Fortran order).
TEST(NpyFile, DataBytes) {
    const TempDir dir;
    // Compared as bytes below, since == takes -0.0 for 0.0 and finds a NaN unequal to itself.
    const std::vector<double> G = {
        1.0,       -0.0, std::numeric_limits<double>::denorm_min(), fromBits(0x7FF8000000000123u),
        -INFINITY, 0.1};
    writeNpyFile(dir.dir() + "G.npy", G, 3, 2);
    const NpyArray g = parseNpy(readFile(dir.path() / "G.npy"));
    EXPECT_EQ(g.shape, (std::vector<int64_t>{3, 2}));
    EXPECT_EQ(g.data, littleEndianBytes(G));
    // 1.0 is 0x3FF0000000000000, spelled out so that the byte order does not rest on the helper
    // alone.
    EXPECT_EQ(g.data.substr(0, 8), std::string("\0\0\0\0\0\0\xF0\x3F", 8));

    const std::vector<int32_t> P = {1, -1, INT32_MIN, INT32_MAX, 258};
    writeNpyFile(dir.dir() + "P.npy", P);
    const NpyArray p = parseNpy(readFile(dir.path() / "P.npy"));
    EXPECT_EQ(p.descr, "<i4");
    EXPECT_EQ(p.shape, (std::vector<int64_t>{5}));
    // The fifth value, at byte 4 x 4 = 16: 258 = 0x0102, low byte first.
    EXPECT_EQ(p.data.substr(16), std::string("\x02\x01\0\0", 4));
    EXPECT_EQ(p.data, littleEndianBytes(P));

    // Many blocks' worth of values.
    std::vector<double> big(100003);
    // Distinct values, so a block lost, repeated or out of place changes the bytes.
    for (size_t i = 0; i < big.size(); ++i) big[i] = std::sqrt(static_cast<double>(i));
    writeNpyFile(dir.dir() + "big.npy", big, 100003, 1);
    EXPECT_EQ(parseNpy(readFile(dir.path() / "big.npy")).data, littleEndianBytes(big));
}

TEST(NpyFile, Failures) {
    const TempDir dir;
    // Five values cannot fill 2 x 3 = 6.
    EXPECT_THROW(writeNpyFile(dir.dir() + "G.npy", std::vector<double>(5), 2, 3),
                 std::invalid_argument);
    try {
        writeNpyFile(dir.dir() + "missing/P.npy", std::vector<int32_t>{1});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write result file '" + dir.dir() +
                                             "missing/P.npy': No such file or directory");
    }
    // Neither failure leaves a target, a temporary file or the missing folder behind.
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

}  // namespace
}  // namespace tess::test
