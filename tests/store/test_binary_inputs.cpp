// Binary descriptor inputs: the same points as the text files give, through
// the point cache and the point reader, in every format; the refusals of
// bad files, each naming the file and the record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numeric>

#include "binary_fixture.h"
#include "binary_streams.h"
#include "descriptor_errors.h"
#include "point_access.h"
#include "point_reader.h"
#include "same_bits.h"
#include "store_fixture.h"
#include "thread_scope.h"

namespace tess::test {
namespace {

// The second file is empty on purpose, so the tests cover a file that adds no points between two
// that do. The total is 24, and the cut positions and expected span counts in
// RangesCutInsideFilesReadTheirOwnPoints are worked out from these numbers, so change them
// together.
const std::vector<int32_t> kCounts = {7, 0, 12, 5};
constexpr int32_t kM = 6;

BinaryStreams openBinary(const std::vector<std::string>& paths, const std::string& format = "") {
    std::vector<std::shared_ptr<const BinaryFile>> files;
    for (const std::string& path : paths) files.push_back(openBinaryFile(path, format));
    return binaryStreams(files);
}

// Both inputs are made from the same values, so descriptorText has to write each one precisely
// enough to parse back to the same double; the comparisons below are bit for bit.
std::vector<std::string> texts(const PointFiles& points) {
    std::vector<std::string> t;
    for (const auto& values : points.files) t.push_back(descriptorText(values, points.M));
    return t;
}

// The text files serve as the reference. Each format is compared with them twice, once through the
// filled cache and once point by point through a PointReader, for several thread counts.
TEST(BinaryInputs, EveryFormatGivesTheTextPointsThroughCacheAndReader) {
    for (const FormatCase& format : binaryFormatCases()) {
        SCOPED_TRACE(format.name);
        const PointFiles points = pointFiles(kCounts, kM, format.fractions, 11);
        const TempDir dir;
        OpenedFiles text = openCounted(dir, texts(points));
        BinaryStreams binary = openBinary(writeBinaryFiles(dir, points, format));
        ASSERT_EQ(binary.M, kM);
        EXPECT_EQ(binary.fileCounts, std::vector<int64_t>(kCounts.begin(), kCounts.end()));
        const int32_t n = std::accumulate(kCounts.begin(), kCounts.end(), 0);
        for (const int threads : threadCountsUnderTest()) {
            ThreadScope scope(threads);
            // With 0 nothing is cached and the reader fetches all the points from the files; 9
            // ends the cache inside the third file, two points in (7 + 0 + 2); n = 24 leaves
            // nothing to read past the cache.
            for (const int32_t K : {0, 9, n}) {
                RecordedLines quiet;
                const std::vector<double> textCache =
                    fillCache(text.streams, text.counts, kM, K, quiet);
                const std::vector<double> binaryCache =
                    fillCache(binary.streams, binary.spanCounts, kM, K, quiet);
                EXPECT_TRUE(sameBits(textCache, binaryCache));
                // Every point past the cache, out of order and in order.
                std::vector<int32_t> order(static_cast<size_t>(n));
                // Filling through reverse iterators gives 23, 22, .. 0, so each point asked for
                // lies before the previous one and the readers cannot simply read on. With K = 9
                // the first 15 requests are past the cache.
                std::iota(order.rbegin(), order.rend(), 0);
                PointReader fromText(text.streams, text.counts, textCache, kM);
                PointReader fromBinary(binary.streams, binary.spanCounts, binaryCache, kM);
                std::vector<double> a(kM), b(kM);
                for (int32_t p = 0; p < n; ++p) {
                    // The comparison uses the returned pointer and not the buffer, as the result
                    // is only promised through the pointer. memcmp also tells 0.0 from -0.0, which
                    // == would not.
                    const double* x = fromText.point(order, p, a.data());
                    const double* y = fromBinary.point(order, p, b.data());
                    EXPECT_EQ(std::memcmp(x, y, kM * sizeof(double)), 0) << "point " << order[p];
                }
                // The text streams are shared by all the rounds and reading past the cache has
                // moved them, so they are put back before the next fillCache reads the same points
                // again.
                fromText.restart();
            }
        }
    }
}

TEST(BinaryInputs, LargeFilesAreCutIntoSpansInRecordOrder) {
    const PointFiles points = pointFiles({kBinarySpanRecords * 2 + 17, 3}, 2, false, 5);
    const TempDir dir;
    BinaryStreams binary = openBinary(writeBinaryFiles(dir, points, binaryFormatCases()[3]));
    // Spans never join two files: the first file gives two full spans and a rest of 17, and the 3
    // records of the second file start a span of their own.
    EXPECT_EQ(binary.spanCounts,
              (std::vector<int32_t>{kBinarySpanRecords, kBinarySpanRecords, 17, 3}));
    // firstRecord counts within the span's own file, while firstPoint on the next line counts over
    // all files, which is why the second file's span starts at 2 * kBinarySpanRecords + 17.
    EXPECT_EQ(binary.streams[2]->binary->firstRecord, 2 * kBinarySpanRecords);
    EXPECT_EQ(binary.streams[3]->binary->firstPoint, 2 * kBinarySpanRecords + 17);
    NoLines quiet;
    const std::vector<double> cache =
        fillCache(binary.streams, binary.spanCounts, 2, 2 * kBinarySpanRecords + 20, quiet);
    std::vector<double> all = points.files[0];
    all.insert(all.end(), points.files[1].begin(), points.files[1].end());
    EXPECT_TRUE(sameBits(cache, all));
}

TEST(BinaryInputs, RangesCutInsideFilesReadTheirOwnPoints) {
    // 24 points in files of 7, 0, 12 and 5 records; ranges that start inside
    // files, one across three files and one empty.
    const PointFiles points = pointFiles(kCounts, kM, false, 3);
    const TempDir dir;
    BinaryStreams binary = openBinary(writeBinaryFiles(dir, points, binaryFormatCases()[0]));
    // Range r is starts[r] up to but not including starts[r + 1]. The repeated 9 makes range 2
    // empty, and the last entry must be the total of 24 points.
    const std::vector<int64_t> starts = {0, 3, 9, 9, 22, 24};
    std::vector<int32_t> counts = binary.spanCounts;
    // Cuts the stream list and counts together, in place. binary.spanCounts keeps the old
    // division, so from here on only counts matches binary.streams.
    cutSpansAt(binary.streams, counts, starts);
    // The 7 points of the first file split at 3 into 3 + 4, the 12 that start at point 7 split at
    // 9 into 2 + 10, and the 5 that start at 19 split at 22 into 3 + 2. The empty file leaves no
    // entry.
    EXPECT_EQ(counts, (std::vector<int32_t>{3, 4, 2, 10, 3, 2}));
    std::vector<double> all;
    for (const auto& values : points.files) all.insert(all.end(), values.begin(), values.end());
    for (size_t r = 0; r + 1 < starts.size(); ++r) {
        SCOPED_TRACE("range " + std::to_string(r));
        // The spans of range r, as a rank takes them.
        StreamList own;
        std::vector<int32_t> ownCounts;
        for (size_t s = 0; s < counts.size(); ++s) {
            const int64_t first = binary.streams[s]->binary->firstPoint;
            // Testing the first point is enough, because after the cut no span crosses a start.
            // Range 1 (3 to 9) takes the spans starting at 3 and 7, so 4 + 2 = 6 rows; the empty
            // range takes none.
            if (first < starts[r] || first >= starts[r + 1]) continue;
            own.push_back(binary.streams[s]);
            ownCounts.push_back(counts[s]);
        }
        const auto rows = static_cast<int32_t>(starts[r + 1] - starts[r]);
        EXPECT_EQ(std::accumulate(ownCounts.begin(), ownCounts.end(), 0), rows);
        for (const int32_t K : {0, rows / 2, rows}) {
            NoLines quiet;
            const std::vector<double> cache = fillCache(own, ownCounts, kM, K, quiet);
            // A range numbers its points from 0, so the expected values begin starts[r] points
            // into the joined files. K and order below are in this local numbering too.
            const double* want = all.data() + starts[r] * kM;
            EXPECT_TRUE(sameBits(cache, std::vector<double>(want, want + int64_t{K} * kM)));
            std::vector<int32_t> order(static_cast<size_t>(rows));
            std::iota(order.rbegin(), order.rend(), 0);
            PointReader reader(own, ownCounts, cache, kM);
            std::vector<double> buffer(kM);
            for (int32_t p = 0; p < rows; ++p) {
                const double* x = reader.point(order, p, buffer.data());
                EXPECT_EQ(std::memcmp(x, want + int64_t{order[p]} * kM, kM * sizeof(double)), 0)
                    << "point " << order[p];
            }
        }
    }
}

// Writes bytes to dir/name and returns the path.
std::string writeBytes(const TempDir& dir, const std::string& name, const std::string& bytes) {
    return dir.write(name, bytes);
}

// A .npy file of version 1.0 with the header dictionary dict, then data.
std::string npyBytes(const std::string& dict, const std::string& data) {
    // The 10 bytes before the dictionary, the padding and the closing newline must add up to a
    // multiple of 64. A dictionary of 59 characters gets 58 spaces, making a header of 118 bytes,
    // and the data starts at byte 128.
    std::string header = dict;
    while ((10 + header.size() + 1) % 64 != 0) header += ' ';
    header += '\n';
    // The explicit 8 keeps the zero byte of the version, which would otherwise end the string. The
    // header length is two bytes, low one first, with the high one fixed at 0, so the header must
    // stay under 256 bytes.
    return std::string("\x93NUMPY\1\0", 8) + char(header.size()) + '\0' + header + data;
}
// The header of the .u8bin, .i8bin and .fbin cases: number of points, then values per point. The
// casts keep the bit pattern.
std::string uint32Pair(uint32_t n, uint32_t d) {
    return bytesOf(static_cast<int32_t>(n)) + bytesOf(static_cast<int32_t>(d));
}

// The error of opening name (bytes) and reading every record, "" if none.
std::string refusal(const std::string& name, const std::string& bytes, int64_t& line) {
    const TempDir dir;
    const std::string path = writeBytes(dir, name, bytes);
    try {
        // Faults in a header can surface here and faults in a record in fillCache below, so both
        // calls stand in the same try block.
        BinaryStreams b = openBinary({path});
        RecordedLines quiet;
        // Caching all the points makes fillCache read each record, so a fault in the last one is
        // met as well.
        const int32_t n = std::accumulate(b.spanCounts.begin(), b.spanCounts.end(), 0);
        fillCache(b.streams, b.spanCounts, b.M, n, quiet);
    } catch (const DescriptorFileError& e) {
        line = e.line();
        const std::string what = e.what();
        // The path differs from run to run with the temporary folder, so it is checked as a prefix
        // here and cut off, leaving a text the table can hold.
        EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
        return what.substr(path.size() + 2);
    }
    return "";
}

TEST(BinaryInputs, BadFilesAreRefusedNamingFileAndRecord) {
    const std::string good3 = bytesOf(3) + std::string("\1\2\3");
    struct Case {
        const char* name;
        // A std::string and not a const char*, since the contents hold zero bytes: the dimension 3
        // alone takes four bytes, three of them zero.
        std::string bytes;
        // Counted from 1, with 0 for a fault of the file as a whole. Six announced bytes in
        // records of two, with only five present, leave record 3 with one byte, hence 3.
        int64_t record;  // the DescriptorFileError's line
        const char* message;
    } const cases[] = {
        {"a.bvecs", good3 + good3 + bytesOf(3) + "\1", 3,
         "record 3 is truncated: 5 of its 7 bytes (not a .bvecs file of dimension 3?)"},
        {"a.bvecs", good3 + bytesOf(2) + "\1\2\3", 2, "record 2: dimension 2 where record 1 has 3"},
        {"a.fvecs", bytesOf(2) + bytesOf(1.5f) + bytesOf(-0.5f), 1,
         "record 1: value 2 (-0.5) is negative"},
        {"a.fvecs", bytesOf(1) + bytesOf(1.0f) + bytesOf(1) + bytesOf(NAN), 2,
         "record 2: value 1 (nan) is NaN"},
        {"a.fvecs", bytesOf(1) + bytesOf(INFINITY), 1, "record 1: value 1 (inf) is infinite"},
        {"a.ivecs", bytesOf(1) + bytesOf(4) + bytesOf(1) + bytesOf(-3), 2,
         "record 2: value 1 (-3) is negative"},
        {"a.i8bin", uint32Pair(2, 2) + "\1\2\3\xff", 2, "record 2: value 2 (-1) is negative"},
        {"a.fbin", uint32Pair(1, 2) + bytesOf(2.0f) + bytesOf(NAN), 1,
         "record 1: value 2 (nan) is NaN"},
        {"a.u8bin", uint32Pair(3, 2) + "\1\2\3\4\5", 3,
         "the header gives 3 points of 2 values (6 bytes after the header) but the file holds 5 "
         "bytes after it: record 3 is truncated"},
        {"a.u8bin", uint32Pair(1, 2) + "\1\2\3\4", 0,
         "the header gives 1 points of 2 values (2 bytes after the header) but the file holds 4 "
         "bytes after it (not a .u8bin file?)"},
        {"a.u8bin", "12 3 4\n5 6 7\n", 0,
         "the header gives 857748017 points of 889861152 values but the file holds 5 bytes after "
         "it (not a .u8bin file?)"},
        {"a.u8bin", std::string("\1\0\0", 3), 0,
         "too short for the header of a .u8bin file (3 bytes)"},
        {"a.fvecs", "1 2 3\n4 5 6\n", 1, "record 1: dimension 540155953 (not a .fvecs file?)"},
        {"a.npy", "1 2 3\n4 5 6\n", 0, "no .npy magic at its start (not a .npy file?)"},
        {"a.npy",
         npyBytes("{'descr': '<i4', 'fortran_order': False, 'shape': (1, 1), }", bytesOf(1)), 0,
         "array of type '<i4' (uint8, little-endian float32 or float64 expected)"},
        {"a.npy",
         npyBytes("{'descr': '|u1', 'fortran_order': True, 'shape': (2, 2), }", "\1\2\3\4"), 0,
         "array in Fortran order (C order expected)"},
        {"a.npy", npyBytes("{'descr': '|u1', 'fortran_order': False, 'shape': (4,), }", "\1\2\3\4"),
         0, "array of shape (4,) (2-D, points by values expected)"},
        {"a.npy", npyBytes("{'descr': '|u1', 'fortran_order': False, 'shape': (3, 2), }", "\1\2\3"),
         2,
         "the header gives 3 x 2 values (6 bytes) but the file holds 3 bytes after its header: "
         "record 2 is truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Stays -1 unless a DescriptorFileError was caught, so a file accepted by mistake cannot
        // pass for one refused with record 0.
        int64_t line = -1;
        EXPECT_EQ(refusal(c.name, c.bytes, line), c.message);
        EXPECT_EQ(line, c.record);
    }
}

TEST(BinaryInputs, FilesMustAgreeOnTheDimensionAndFormatNamesAreChecked) {
    const TempDir dir;
    const std::string a = dir.write("a.u8bin", uint32Pair(1, 2) + "\1\2");
    const std::string empty = dir.write("b.fvecs", "");
    const std::string c = dir.write("c.u8bin", uint32Pair(1, 3) + "\1\2\3");
    // The empty file comes first and has another format, so the dimension must come from the first
    // file that has records, not from the first in the list.
    EXPECT_EQ(openBinary({empty, a}).M, 2);  // a file without records has no say
    try {
        openBinary({a, empty, c});
        ADD_FAILURE() << "no error";
    } catch (const DescriptorFileError& e) {
        // The file named for comparison is a, the one that set the dimension, and not the empty
        // file just before c.
        EXPECT_EQ(std::string(e.what()), c + ": record 1: dimension 3 where '" + a + "' has 2");
    }
    EXPECT_THROW(openBinary({empty}), std::runtime_error);  // no points
    EXPECT_THROW(openBinary({dir.write("d.txt", "1 2\n")}), std::invalid_argument);
    EXPECT_THROW(openBinary({a}, "u16bin"), std::invalid_argument);
    EXPECT_EQ(openBinary({dir.write("e.data", uint32Pair(1, 2) + "\1\2")}, "u8bin").M, 2);
    try {
        openBinary({(dir.path() / "missing.u8bin").string()});
        ADD_FAILURE() << "no error";
    } catch (const DescriptorFileError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot open descriptor file '"), std::string::npos);
    }
}

TEST(BinaryInputs, ByteFormOfUint8Files) {
    const TempDir dir;
    const std::string good3 = bytesOf(3) + std::string("\1\2\3");
    // The third record claims dimension 2 but still fills 7 bytes, so the file's size of 21 fits
    // three records of dimension 3. Opening therefore succeeds and the fault shows when that
    // record is read.
    const BinaryFile vecs(
        dir.write("a.bvecs", good3 + bytesOf(3) + "\4\5\6" + bytesOf(2) + "\7\7\7"),
        BinaryFormat::Bvecs);
    ASSERT_TRUE(vecs.holdsBytes());
    std::vector<unsigned char> raw;
    uint8_t out[6];
    vecs.readBytes(0, 2, out, raw);
    // The values arrive packed, without the dimension in front of each record: 14 bytes of file
    // become 6. Records are counted from 0 in this call, but from 1 in the messages.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "\1\2\3\4\5\6");
    EXPECT_THROW(vecs.readBytes(1, 3, out, raw), DescriptorFileError);  // record 3's dimension
    const BinaryFile floats(dir.write("b.fbin", uint32Pair(1, 1) + bytesOf(1.0f)),
                            BinaryFormat::Fbin);
    EXPECT_FALSE(floats.holdsBytes());
    // Asking for bytes of a float file is a mistake of the caller and not of the file, hence
    // logic_error; callers check holdsBytes first.
    EXPECT_THROW(floats.readBytes(0, 1, out, raw), std::logic_error);
}

}  // namespace
}  // namespace tess::test
