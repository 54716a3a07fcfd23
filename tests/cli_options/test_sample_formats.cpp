// tess_make_sample --format: the same sample in every binary format, file
// for file, read back as the text files read.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <numeric>

#include "binary_streams.h"
#include "descriptor_files.h"
#include "file_naming.h"
#include "point_access.h"
#include "process_run.h"
#include "recorded_lines.h"
#include "same_bits.h"
#include "sample_descriptors.h"
#include "temp_dir.h"

namespace tess::test {
namespace {

namespace fs = std::filesystem;

// Every point of the text sample in dir.
std::vector<double> textPoints(const std::string& dir, int32_t files) {
    NoLines quiet;
    StreamList streams = openFiles(dirList(dir + "/", files, quiet), quiet);
    int32_t M = 0;
    // Counting comes before filling: it sets M, the number of values per point, and returns the
    // points of each file, whose sum is the total that fillCache takes.
    const std::vector<int32_t> counts = countLines(streams, M, quiet);
    return fillCache(streams, counts, M, std::accumulate(counts.begin(), counts.end(), 0), quiet);
}

// The text sample is the reference. Each format is written with the same arguments, must report
// the same count per file, and must give back the same doubles bit for bit, with all files joined
// in order.
TEST(SampleFormats, EveryFormatHoldsTheTextSample) {
    const TempDir dir;
    const std::string text = (dir.path() / "text").string();
    // 300 is the number of points over all four files together, and 16 the values in each; the
    // binary read below passes both on directly.
    const std::vector<int32_t> counts = writeSampleDescriptors(text, 4, 300, 16, 3);
    const std::vector<double> expected = textPoints(text, 4);
    for (const char* format : {"bvecs", "fvecs", "ivecs", "u8bin", "fbin", "npy"}) {
        SCOPED_TRACE(format);
        const std::string folder = (dir.path() / format).string();
        EXPECT_EQ(writeSampleDescriptors(folder, 4, 300, 16, 3, format), counts);
        std::vector<std::shared_ptr<const BinaryFile>> files;
        // Files are numbered from 1 and opened in that order, since the points are compared as one
        // sequence. The fixed two zeros in the name suit single-digit numbers only.
        for (int f = 1; f <= 4; ++f)
            files.push_back(
                openBinaryFile(folder + "/img00" + std::to_string(f) + "." + format, ""));
        BinaryStreams binary = binaryStreams(files);
        RecordedLines quiet;
        EXPECT_TRUE(
            sameBits(fillCache(binary.streams, binary.spanCounts, 16, 300, quiet), expected));
    }
    // Its values reach 255: .i8bin cannot hold them.
    EXPECT_THROW(writeSampleDescriptors((dir.path() / "i8").string(), 4, 300, 16, 3, "i8bin"),
                 std::invalid_argument);
}

TEST(SampleFormats, TheProgramTakesTheFormat) {
    const TempDir dir;
    // The sample program is looked up in the folder that holds tessbatch, so both must be built
    // into the same place.
    const std::string program = fs::path(tessbatchPath()).parent_path() / "tess_make_sample";
    // The relative folder s is created under the temporary folder, which is the working folder of
    // the run.
    const Outcome run = runProgram(program, {"--format", "u8bin", "s", "2", "10", "4"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(folderEntries(dir.path() / "s"),
              (std::vector<std::string>{"img001.u8bin", "img002.u8bin"}));
    const Outcome bad = runProgram(program, {"--format", "u16bin", "s"}, dir.path());
    EXPECT_EQ(bad.status, 1);
    // Checks only the start of the list of formats, so adding one at its end does not break the
    // test.
    EXPECT_NE(bad.err.find("expected one of bvecs"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace tess::test
