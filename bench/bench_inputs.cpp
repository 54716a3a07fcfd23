// Start-up of an out-of-core run: listing the descriptor folder, opening and
// counting the lines of its text files (20 files, as tessbatch reads a folder)
// against opening one .u8bin file of the same points and reading its header
// (tessbatch --input), which gives the count without reading the points.
// 10^6 SIFT-like points of 128 values (--quick: 10^5; TESS_BENCH_INPUT_POINTS
// sets another count, such as 10000000 for the full-size figure, about 5 GB
// of data); the data are written into a temporary folder (or --data-dir) for
// the run and removed after it.
// The page cache holds the files (they were just written): the figures are
// the work of the readers, not of the disk.
//
// Usage: bench_inputs [--runs R] [--data-dir DIR] [--quick]
// Output: BENCH, BENCHTARGET and BENCHNOTE lines (scripts/bench_table.py).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "bench_report.h"
#include "binary_streams.h"
#include "descriptor_files.h"
#include "file_naming.h"
#include "sample_descriptors.h"

namespace {

namespace fs = std::filesystem;

// The 20 .u8bin files of the sample joined into one: one header, the rows
// in file order.
void joinU8bin(const fs::path& parts, int32_t points, int32_t M, const fs::path& out) {
    std::ofstream joined(out, std::ios::binary | std::ios::trunc);
    const uint32_t header[2] = {static_cast<uint32_t>(points), static_cast<uint32_t>(M)};
    joined.write(reinterpret_cast<const char*>(header), sizeof header);
    for (int f = 1; f <= 20; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "img%03d.u8bin", f);
        std::ifstream part(parts / name, std::ios::binary);
        part.seekg(8);
        joined << part.rdbuf();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options o = bench::parseOptions(argc, argv, "bench_inputs");
    int32_t points = o.quick ? 100000 : 1000000;
    if (const char* asked = std::getenv("TESS_BENCH_INPUT_POINTS")) points = std::atoi(asked);
    if (points < 20) {
        bench::note("bench_inputs: TESS_BENCH_INPUT_POINTS must be at least 20");
        return 2;
    }
    const int32_t M = 128;
    const bench::Folder folder(o.dataDir, "tess_bench_inputs");
    const fs::path text = folder.path / "lala", parts = folder.path / "parts";
    const fs::path u8bin = folder.path / "points.u8bin";
    tess::writeSampleDescriptors(text.string(), 20, points, M, 1);
    tess::writeSampleDescriptors(parts.string(), 20, points, M, 1, "u8bin");
    joinU8bin(parts, points, M, u8bin);
    fs::remove_all(parts);

    const std::string row = "start-up, " + std::to_string(points) + " points of 128";
    // The stage lines go to a string, as they would go to a log file.
    std::ostringstream lines;
    std::streambuf* out = std::cout.rdbuf(lines.rdbuf());
    std::streambuf* err = std::cerr.rdbuf(lines.rdbuf());
    int64_t counted = 0, headed = 0;
    for (int r = 0; r < o.runs; ++r) {
        const double b = bench::seconds([&] {
            const tess::BinaryStreams s = tess::binaryStreams({tess::openBinaryFile(u8bin, "")});
            headed = s.fileCounts[0];
        });
        const double t = bench::seconds([&] {
            tess::NoLines quiet;
            tess::StreamList streams =
                tess::openFiles(tess::dirList(text.string() + "/", 20, quiet), quiet);
            int32_t featureSize = 0;
            counted = 0;
            for (const int32_t c : tess::countLines(streams, featureSize, quiet)) counted += c;
        });
        lines.str("");
        bench::emit(row, "one .u8bin: open, read the header", "s", b);
        bench::emit(row, "20 text files: list, open, count lines", "s", t);
    }
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    if (counted != points || headed != points) {
        bench::note("bench_inputs: the counts disagree: " + std::to_string(counted) + " lines, " +
                    std::to_string(headed) + " records");
        return 1;
    }
    if (points < 10000000)
        bench::note("start-up: " + std::to_string(points) +
                    " points (scaled down from 10^7 to keep the data small; counting grows with "
                    "the text, about 10x at 10^7, the header read does not; "
                    "TESS_BENCH_INPUT_POINTS=10000000 for the full size), files in the page cache");
    else
        bench::note("start-up: " + std::to_string(points) + " points, files in the page cache");
    return 0;
}
