// tessbatch --input: binary descriptor files give the bytes of the text run
// on the same points, over budgets and thread counts; bad inputs are
// refused naming the file and the record, with nothing written; the
// command-line rules of --input and --input-format.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "binary_fixture.h"
#include "process_run.h"
#include "temp_dir.h"
#include "thread_scope.h"

namespace tess::test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// 145 points of 8 values in files of 40, 0, 75 and 30 points; rank 10.
const std::vector<int32_t> kCounts = {40, 0, 75, 30};
constexpr int32_t kM = 8;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The text files of points in dir/lala as tessbatch finds them.
void writeText(const fs::path& dir, const PointFiles& points) {
    // Creates dir as well when it is missing; an ofstream does not make folders, so without this
    // the writes below would fail silently.
    fs::create_directories(dir / "lala");
    for (size_t i = 0; i < points.files.size(); ++i) {
        // Files are numbered from 1 with at least three digits, so index 0 gives img001_sift_data.
        // Even a 20-digit number needs 34 bytes with the closing zero, which fits.
        char name[48];
        std::snprintf(name, sizeof name, "img%03zu_sift_data", i + 1);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a run reads it. A file with no points is still created and keeps its number.
        std::ofstream(dir / "lala" / name, std::ios::binary)
            << descriptorText(points.files[i], points.M);
    }
}

// Gives each path its own --input, in the order of paths. The order matters to callers, since they
// compare P and G with a text run over the same files in sequence.
Args inputArgs(const std::vector<std::string>& paths) {
    Args args;
    for (const std::string& p : paths) args.insert(args.end(), {"--input", p});
    return args;
}

// The left side is taken by value, so shared lists such as common stay unchanged when a run adds
// its own options.
Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// G (n x 10 doubles) takes 11600 bytes and a point 64: 15.6K caches 50
// points, 12K none.
const std::vector<Args> kBudgets = {{}, {"-m", "15.6K"}, {"-m", "12K"}};

// For each budget and thread count, one text run sets the reference, and each binary format is
// then run with the same options and compared with it byte by byte.
TEST(TessbatchInputs, EveryFormatGivesTheBytesOfTheTextRun) {
    for (const bool fractions : {false, true}) {
        const TempDir work;
        const PointFiles points = pointFiles(kCounts, kM, fractions, 3);
        writeText(work.path(), points);
        for (const Args& budget : kBudgets) {
            for (const int threads : threadCountsUnderTest()) {
                // The file count is left out here because --files is refused together with
                // --input; the text run adds -n 4 for itself.
                const Args common = Args{"-r",   "10", "-g",
                                         "0.01", "-f", "npy",
                                         "-q",   "-j", std::to_string(threads)} +
                                    budget;
                const std::string context = ::testing::PrintToString(common);
                const Outcome text =
                    runTessbatch(Args{"-n", "4", "-o", "text"} + common, work.path());
                ASSERT_EQ(text.status, 0) << text.err;
                for (const FormatCase& format : binaryFormatCases()) {
                    // Fractional values would be changed by a format that cannot hold them, and
                    // the run would then work on other points than the text files give.
                    if (fractions && !format.fractions) continue;  // integers fit all
                    const TempDir inputs;
                    const Args run = inputArgs(writeBinaryFiles(inputs, points, format)) +
                                     Args{"-o", "binary"} + common;
                    const Outcome binary = runTessbatch(run, work.path());
                    // Must stop on failure: the folder "binary" is shared by all formats, so the
                    // loop below would otherwise read the files an earlier format left there.
                    ASSERT_EQ(binary.status, 0) << format.name << context << binary.err;
                    // The suffix 4 counts input files, the empty one included, just as -n 4 does
                    // for the text run.
                    for (const char* name : {"P_4.npy", "G_4.npy"})
                        EXPECT_EQ(readFile(work.path() / "binary" / name),
                                  readFile(work.path() / "text" / name))
                            << format.name << " " << name << " " << context;
                }
            }
        }
    }
}

// The lines of a binary run: the input list in place of the path list, one
// count line per input file, the feature size; a large file read in several
// spans gives the text run's bytes too.
TEST(TessbatchInputs, LinesOfABinaryRunAndALargeFile) {
    const TempDir work;
    const PointFiles points = pointFiles({140000}, 3, false, 9);
    writeText(work.path(), points);
    const TempDir inputs;
    const std::vector<std::string> paths = writeBinaryFiles(inputs, points, binaryFormatCases()[3]);
    const Args common = {"-r", "4", "-g", "0.01", "-f", "npy", "-m", "5M", "-j", "3"};
    ASSERT_EQ(runTessbatch(Args{"-n", "1", "-o", "text"} + common, work.path()).status, 0);
    const Outcome binary =
        runTessbatch(inputArgs(paths) + Args{"-o", "binary"} + common, work.path());
    ASSERT_EQ(binary.status, 0) << binary.err;
    EXPECT_EQ(binary.out, paths[0] + "\n");
    // Matched as one string, so the order of the sections and their blank lines are checked too.
    // Files are counted from 0 here, and the count is in records.
    EXPECT_TRUE(contains(binary.err, "input files...\ndone\n\nopening files...\n" + paths[0] +
                                         "\ndone\n\nreading headers...\nfile 0 has 140000 "
                                         "records\nsize of a feature : 3\ndone\n"))
        << binary.err;
    // The figure fits 95 % of the budget being usable: 4750000 of 5000000 bytes. G takes 140000 x
    // 4 x 8 = 4480000, which leaves 270000, and at 3 x 8 = 24 bytes a point that is 11250. The
    // other 128750 points are not cached.
    EXPECT_TRUE(contains(binary.err, "total point : 11250\n")) << binary.err;
    for (const char* name : {"P_1.npy", "G_1.npy"})
        EXPECT_EQ(readFile(work.path() / "binary" / name), readFile(work.path() / "text" / name));
}

TEST(TessbatchInputs, BadInputsAreRefusedNamingFileAndRecordWithNothingWritten) {
    // One whole .fvecs record: a 4-byte dimension and two 4-byte floats, the 12 bytes that the
    // truncation messages quote.
    const std::string good = bytesOf(2) + bytesOf(1.0f) + bytesOf(2.0f);
    // A .bvecs file of `records` records of 2 values, record `bad` (1-based)
    // giving its dimension as 3.
    auto bvecs = [](int records, int bad) {
        std::string bytes;
        // The bad record keeps the 6-byte length of the others, so the file size gives no hint and
        // the dimension field itself has to be checked.
        for (int r = 1; r <= records; ++r)
            bytes += bytesOf(r == bad ? 3 : 2) + static_cast<char>(r % 200) + '\7';
        return bytes;
    };
    // Record numbers count from 1 within the file. A short last record is reported as truncated
    // even if its own dimension, 1, would fit its 8 bytes. In the last case plain text is read as
    // a header: the bytes of "1 2\n" are 0x0A322031 in little-endian order, which is 171057201
    // points.
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;  // after "PATH: "
    } const cases[] = {
        {"bad.fvecs", good + good + bytesOf(2) + bytesOf(1.0f),
         "record 3 is truncated: 8 of its 12 bytes (not a .fvecs file of dimension 2?)"},
        {"bad.fvecs", good + good + good + bytesOf(1) + bytesOf(1.0f),
         "record 4 is truncated: 8 of its 12 bytes (not a .fvecs file of dimension 2?)"},
        {"bad.fvecs", good + bytesOf(2) + bytesOf(1.0f) + bytesOf(-2.0f),
         "record 2: value 2 (-2) is negative"},
        {"bad.fvecs", good + good + bytesOf(3) + bytesOf(1.0f) + bytesOf(1.0f) + good,
         "record 3: dimension 3 where record 1 has 2"},
        {"bad.bvecs", bvecs(4, 3), "record 3: dimension 3 where record 1 has 2"},
        // Too many points to cache in 12K: read in every pass, as bytes.
        {"bad.bvecs", bvecs(500, 300), "record 300: dimension 3 where record 1 has 2"},
        {"bad.fbin",
         bytesOf(3) + bytesOf(2) + bytesOf(1.0f) + bytesOf(1.0f) + bytesOf(NAN) + bytesOf(1.0f) +
             bytesOf(1.0f) + bytesOf(1.0f),
         "record 2: value 1 (nan) is NaN"},
        {"bad.u8bin", bytesOf(4) + bytesOf(2) + "\1\2\3\4\5\6",
         "the header gives 4 points of 2 values (8 bytes after the header) but the file holds 6 "
         "bytes after it: record 4 is missing"},
        {"bad.u8bin", "1 2\n3 4\n",
         "the header gives 171057201 points of 171188275 values but the file holds 0 bytes after "
         "it (not a .u8bin file?)"},
    };
    const TempDir work;
    // A good file goes first, so the error has to name the second one and count records from that
    // file's start, not from the first point of the run.
    const std::string first = work.write("first.fvecs", good + good);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string path = work.write(c.name, c.bytes);
        for (const Args& budget : kBudgets) {
            // Clears what an earlier run may have left, so that any entry found below comes from
            // this run.
            fs::remove_all(work.path() / "output");
            // Each budget is tried because the bad record may be met while filling the cache or
            // while reading uncached points; the message must be the same.
            const Outcome run = runTessbatch(
                inputArgs({first, path}) + Args{"-r", "3", "-j", "2"} + budget, work.path());
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(contains(run.err, "tessbatch: error: " + path + ": " + c.message + "\n"))
                << run.err;
            // Looks at the entries and not at the folder itself, which may be created before the
            // inputs are read.
            EXPECT_TRUE(folderEntries(work.path() / "output").empty());
        }
    }
}

TEST(TessbatchInputs, CommandLineRules) {
    const TempDir work;
    // A valid file of one point with one value, so the refusals below can come from the options
    // alone.
    const std::string input = work.write("a.u8bin", bytesOf(1) + bytesOf(1) + "\1");
    const struct {
        Args args;
        const char* message;
    } cases[] = {
        {{"--input", input, "--dir", "x"}, "option --dir does not apply with --input"},
        {{"-n", "3", "--input", input}, "option --files does not apply with --input"},
        {{"--input", input, "--input-format", "u16bin"},
         "invalid value 'u16bin' for --input-format: expected one of bvecs, fvecs"},
        {{"--input-format", "u8bin"}, "option --input-format needs --input"},
        {{"--input", ""}, "invalid value '' for --input: expected a file name"},
    };
    for (const auto& c : cases) {
        const Outcome run = runTessbatch(c.args, work.path());
        // Status 2 marks a bad command line; an input that is refused later, as with a.data below,
        // ends with 1.
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        // Stricter than an empty folder: the command line is refused before the output folder is
        // created.
        EXPECT_FALSE(fs::exists(work.path() / "output"));
    }
    // The same valid bytes under another extension: without --input-format the name has to tell
    // the format, so the run is refused whatever the contents.
    const Outcome named = runTessbatch(
        {"--input", work.write("a.data", bytesOf(1) + bytesOf(1) + "\1")}, work.path());
    EXPECT_EQ(named.status, 1);
    EXPECT_TRUE(contains(named.err, "is not known by its name")) << named.err;
    const Outcome help = runTessbatch({"--help"}, work.path());
    EXPECT_TRUE(contains(help.out, "--input FILE")) << help.out;
    // The line break and the indent are part of the match, so rewrapping the help text means
    // changing this string too.
    EXPECT_TRUE(contains(help.out, "--dir and\n                       --files do not apply"));
}

}  // namespace
}  // namespace tess::test
