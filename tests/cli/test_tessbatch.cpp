// The built tessbatch, run in a scratch working folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "process_run.h"
#include "store_fixture.h"

namespace tess::test {
namespace {

namespace fs = std::filesystem;

// The trailing slash lets a case name be appended directly. Below it, name/lala holds the input,
// and name/expected holds stdout, stderr, P_20 and G_20.
const std::string kGolden = std::string(TESS_SOURCE_DIR) + "/tests/data/golden/tessbatch/";

// The parent folder must exist, since the stream creates the file but not its folders. An existing
// file is truncated first.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Any run of white space separates two words, so the space that ends a result file adds no empty
// word.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> all;
    for (std::string w; in >> w;) all.push_back(w);
    return all;
}

// The golden folders, byte for byte: the path list, every error-stream line,
// both result files. Earlier, longer result files are replaced.
TEST(Tessbatch, GoldenRuns) {
    for (const char* name : {"messy", "tiny_values"}) {
        TempDir scratch;
        const fs::path work = scratch.path() / "work";
        // This also creates work itself, which the copy below needs as the parent of lala.
        fs::create_directories(work / "output");
        fs::copy(kGolden + name + "/lala", work / "lala", fs::copy_options::recursive);
        // If the old file were overwritten in place rather than replaced, its tail of 9s would
        // remain and the comparison below would fail.
        writeFile(work / "output/P_20", std::string(100000, '9'));
        writeFile(work / "output/G_20", std::string(100000, '9'));

        const Outcome run = runTessbatch({}, work);
        const std::string expected = kGolden + name + "/expected/";
        EXPECT_EQ(run.status, 0) << name;
        EXPECT_EQ(run.out, readFile(expected + "stdout")) << name;
        EXPECT_EQ(run.err, readFile(expected + "stderr")) << name;
        EXPECT_EQ(readFile(work / "output/P_20"), readFile(expected + "P_20")) << name;
        EXPECT_EQ(readFile(work / "output/G_20"), readFile(expected + "G_20")) << name;
        // The names come sorted, so G_20 is first. A leftover temporary file would show up here as
        // an extra name.
        EXPECT_EQ(folderEntries(work / "output"), (std::vector<std::string>{"G_20", "P_20"}))
            << name;
    }
}

// Points A = (100 0 0 0) and B = (0 0 0 100), kernel value about 4e-44:
// A A | B | - | - | A B. After A and B the residuals are exactly 0.
const std::vector<std::pair<std::string, std::string>> kTwoPointFiles = {
    {"img001_sift_data", "100 0 0 0\n100 0 0 0\n"},
    {"img002_sift_data", "0 0 0 100\n"},
    {"img005_sift_data", "100 0 0 0\n0 0 0 100"},
};

// Creates work as well when it is missing, so a test may call this first.
void writeDescriptors(const fs::path& work,
                      const std::vector<std::pair<std::string, std::string>>& files) {
    fs::create_directories(work / "lala");
    for (const auto& [name, text] : files) writeFile(work / "lala" / name, text);
}

// Holds for kTwoPointFiles only: the counts, paths and totals below are worked out from those
// three files.
std::string expectedStderr() {
    std::string text = "extracting file names...\ndone\n\nopening files...\n";
    // Lines in files 1 to 5, 5 points in total. The last line of img005 has no newline and still
    // counts, which gives 2.
    const std::vector<int> counts = {2, 1, 0, 0, 2};
    std::string paths;
    // Slots are numbered from 1 here, and a slot without a file gives an empty line. The count
    // lines further down number the same slots from 0, so img001 is "file 0".
    for (int i = 1; i <= 20; ++i)
        paths +=
            (i == 1 || i == 2 || i == 5) ? "lala/img00" + std::to_string(i) + "_sift_data\n" : "\n";
    text += paths + "done\n\ncount lines in files...\n";
    for (int i = 0; i < 20; ++i)
        text += "file " + std::to_string(i) + " has " + std::to_string(i < 5 ? counts[i] : 0) +
                " lines\n";
    text += "size of a feature : 4\ndone\n\n";
    text += "using all available memory ( 14 gB )...\ntotal point : 5\ndone\n\n";
    text +=
        "computing ICD...\nnbre of iterations : 0 | total = 50\n"
        "nbre of iterations : 1 | total = 50\ndone\n";
    // P has one entry for each of the 5 points, and G has 5 rows x 50 columns = 250 values.
    text += "writing P | size =5\ndone\nwriting G | size =250\ndone\n";
    return text;
}

// Three files among the 20 slots; the factorisation stops after two columns
// and the other 48 are written as 0.
TEST(Tessbatch, FewFilesAndEarlyStop) {
    TempDir scratch;
    const fs::path work = scratch.path() / "work";
    writeDescriptors(work, kTwoPointFiles);
    fs::create_directories(work / "output");

    const Outcome run = runTessbatch({}, work);
    EXPECT_EQ(run.status, 0);
    // Slots 3 and 4 give the two empty lines in the middle and slots 6 to 20 the last 15, so there
    // are 20 lines in all.
    EXPECT_EQ(run.out, "lala/img001_sift_data\nlala/img002_sift_data\n\n\nlala/img005_sift_data\n" +
                           std::string(15, '\n'));
    EXPECT_EQ(run.err, expectedStderr());
    // Point numbers from 1 in pivot order. Once point 1 (A) is taken, the other copies of A have
    // residual 0, so point 3, the first B, changes places with point 2.
    EXPECT_EQ(readFile(work / "output/P_20"), "1 3 2 4 5 ");

    const std::string g = readFile(work / "output/G_20");
    // Stops the test here, because back() on an empty string is undefined.
    ASSERT_FALSE(g.empty());
    EXPECT_EQ(g.back(), ' ');
    EXPECT_EQ(g.find('\n'), std::string::npos);
    const std::vector<std::string> values = words(g);
    // The iterator range and the indexing below rely on this count.
    ASSERT_EQ(values.size(), 250u);
    // Row 1 is B's, swapped up from row 2: its exp(-100) = 3.72008e-44 passed
    // through single precision, where it is the subnormal 27 x 2^-149.
    EXPECT_EQ(std::vector<std::string>(values.begin(), values.begin() + 3),
              (std::vector<std::string>{"1", "3.78351e-44", "1"}));
    // The values are stored column by column, 5 to a column, so indices 0 to 9 are the two
    // computed columns and index 10 starts the third.
    for (size_t i = 10; i < values.size(); ++i) ASSERT_EQ(values[i], "0") << "value " << i;
}

struct Failure {
    const char* name;
    std::function<void(const fs::path& work)> setUp;
    // Compared as a prefix of the text after "tessbatch: error: ", so a case may give only the
    // start of its message, as "malformed line" does.
    std::string errorLine;
    std::string pivotFileAfter;  // "" when output/P_20 must be left as it was
};

// Each failure ends the run with status 1 and one error line; a result file
// is either complete or as the earlier run left it.
TEST(Tessbatch, FailuresExitWithStatusOne) {
    const std::string oldP = "earlier P ";
    const std::string oldG = "earlier G ";
    auto withOutput = [&](const fs::path& work) {
        fs::create_directories(work / "output");
        writeFile(work / "output/P_20", oldP);
        writeFile(work / "output/G_20", oldG);
    };
    const std::vector<Failure> failures = {
        {"output is a file",
         [](const fs::path& work) {
             writeDescriptors(work, kTwoPointFiles);
             writeFile(work / "output", "");
         },
         "cannot create output folder 'output': Not a directory", ""},
        {"G_20 is a folder",
         [&](const fs::path& work) {
             withOutput(work);
             writeDescriptors(work, kTwoPointFiles);
             // The regular file has to go first, since a folder cannot be created over it. P_20
             // must keep its old text although only G_20 is blocked.
             fs::remove(work / "output/G_20");
             fs::create_directories(work / "output/G_20");
         },
         "cannot write result file 'output/G_20': Is a directory", ""},
        {"no descriptor folder", withOutput,
         "cannot open descriptor directory 'lala/': No such file or directory", ""},
        {"no points",
         [&](const fs::path& work) {
             withOutput(work);
             writeDescriptors(work, {{"img001_sift_data", ""}, {"img003_sift_data", ""}});
         },
         "no points in the descriptor files of 'lala/' (no descriptor file found, or all are "
         "empty)",
         ""},
        {"malformed line",
         [&](const fs::path& work) {
             withOutput(work);
             writeDescriptors(work,
                              {{"img001_sift_data", "1 2 3\n"}, {"img002_sift_data", "1 2 x\n"}});
         },
         "lala/img002_sift_data:1:", ""},
    };
    for (const Failure& f : failures) {
        TempDir scratch;
        const fs::path work = scratch.path() / "work";
        fs::create_directories(work);
        f.setUp(work);
        const Outcome run = runTessbatch({}, work);
        EXPECT_EQ(run.status, 1) << f.name;
        const std::string prefix = "tessbatch: error: ";
        // Searches from the end, because progress lines come before the error on the same stream.
        const size_t at = run.err.rfind(prefix);
        // Without a match, the offset passed to substr below would be meaningless, so the test
        // ends here.
        ASSERT_NE(at, std::string::npos) << f.name << "\n" << run.err;
        EXPECT_EQ(run.err.substr(at + prefix.size(), f.errorLine.size()), f.errorLine) << f.name;
        EXPECT_EQ(run.err.back(), '\n') << f.name;
        // The first newline after the prefix is also the last character, so the message is a
        // single line with nothing after it.
        EXPECT_EQ(run.err.find('\n', at), run.err.size() - 1) << f.name;  // the last line
        // In the case where output is a regular file, there are no earlier results to compare.
        if (!fs::is_directory(work / "output")) continue;
        if (!f.pivotFileAfter.empty()) {
            EXPECT_EQ(readFile(work / "output/P_20"), f.pivotFileAfter) << f.name;
            EXPECT_EQ(folderEntries(work / "output"), (std::vector<std::string>{"G_20", "P_20"}))
                << f.name;
        } else {
            EXPECT_EQ(readFile(work / "output/P_20"), oldP) << f.name;
            // Where G_20 is a folder it has no text to compare, but the listing below still
            // expects its name.
            if (!fs::is_directory(work / "output/G_20")) {
                EXPECT_EQ(readFile(work / "output/G_20"), oldG) << f.name;
            }
            EXPECT_EQ(folderEntries(work / "output"), (std::vector<std::string>{"G_20", "P_20"}))
                << f.name;
        }
    }
}

}  // namespace
}  // namespace tess::test
