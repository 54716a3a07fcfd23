// Calls that must fail: bad arguments, a descriptor folder the pipeline
// cannot use, result files that cannot be written. Each raises a host error
// naming what is at fault, leaves no host block behind, no descriptor file
// open, no partial or temporary result file, and earlier results intact.
#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "desc_support.h"

using mexhost::Array;

namespace tess::test {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const char* const kDefaultDir = "/data/vorlen/QUARLEN/sift_descriptor/bike/10/10/bike/";

void expectRaised(const DescCall& c, const std::string& id, const std::vector<std::string>& words) {
    ASSERT_TRUE(c.host.raised) << "no error raised; console: " << c.host.console;
    EXPECT_EQ(c.host.errorId, id) << c.host.errorMessage;
    for (const std::string& w : words)
        EXPECT_NE(c.host.errorMessage.find(w), std::string::npos)
            << c.host.errorMessage << " lacks " << w;
    EXPECT_TRUE(c.host.clean()) << c.host.leakedBlocks << " blocks leaked";
}

// Arguments: name, folder, then the numbers, as given.
std::vector<Array> arguments(const std::string& name, const std::string& dir,
                             const std::vector<double>& numbers) {
    std::vector<Array> args;
    args.push_back(text(name));
    args.push_back(text(dir));
    for (const double v : numbers) args.push_back(number(v));
    return args;
}

// A folder whose one file is fine, with earlier results of a successful
// call under the test's name.
struct EarlierResults {
    TempDir dir;
    Results files;
    std::string earlierP, earlierG;
    explicit EarlierResults(const std::string& name) : files(results(name, 2)) {
        removeResults(files);
        writeDescriptors(dir, {4, 3}, 5);
        const DescCall c = call("tessdesc", arguments(name, dir.dir(), {2, 2, 3}));
        EXPECT_FALSE(c.host.raised) << c.host.errorMessage;
        earlierP = readIfPresent(files.pivot).value_or("");
        earlierG = readIfPresent(files.factor).value_or("");
    }
    ~EarlierResults() { removeResults(files); }
    // Earlier results untouched, nothing else beside them.
    void expectEarlierResults() const {
        EXPECT_EQ(readIfPresent(files.pivot), earlierP);
        EXPECT_EQ(readIfPresent(files.factor), earlierG);
        EXPECT_EQ(readIfPresent(files.rank), "3");
        EXPECT_EQ(leftovers(files).size(), 3u);
    }
};

// A char row vector holding head, a NUL character and tail.
Array textWithNul(const std::string& head, const std::string& tail) {
    const std::string all = head + std::string(1, '\0') + tail;
    Array a = mexhost::numericMatrix(mexhost::ClassId::Char, 1, all.size());
    std::memcpy(mexhost::storage(a.get()), all.data(), all.size());
    return a;
}

TEST(DescErrors, ArgumentsOfTheWrongKind) {
    struct Case {
        int position;  // 1-based
        std::function<Array()> make;
        const char* mnemonic;
        const char* word;
    };
    const Case cases[] = {
        {1, [] { return number(5); }, "badName", "not double"},
        {1, [] { return mexhost::numericMatrix(mexhost::ClassId::Char, 2, 3); }, "badName",
         "2 x 3 char"},
        {1, [] { return text("../elsewhere"); }, "badName", "must not contain '/'"},
        {1, [] { return textWithNul("bike", "x"); }, "badName",
         "must not contain a NUL character; got 'bike\\x00x'"},
        {2, [] { return textWithNul("lala", "/"); }, "badDirectory",
         "must not contain a NUL character; got 'lala\\x00/'"},
        {2, [] { return mexhost::numericMatrix(mexhost::ClassId::Int32, 1, 1); }, "badDirectory",
         "not int32"},
        {3, [] { return mexhost::doubleMatrix(0, 0); }, "badFileCount", "empty"},
        {3, [] { return text("20"); }, "badFileCount", "char"},
        {3, [] { return mexhost::numericMatrix(mexhost::ClassId::Logical, 1, 1); }, "badFileCount",
         "logical"},
        {3, [] { return number(0.49); }, "badFileCount", "from 1 to 2147483647"},
        {3, [] { return number(nan); }, "badFileCount", "nan"},
        {3, [] { return number(2147483647.5); }, "badFileCount", "2147483647.5"},
        // File numbers have three digits, as for tessbatch --files.
        {3, [] { return number(1000); }, "badFileCount", "from 1 to 999; got 1000"},
        {4, [] { return number(-1.5); }, "badBudget", "from 0"},
        {4, [] { return mexhost::complexMatrix(1, 1); }, "badBudget", "complex"},
        {5, [] { return number(-2); }, "badMaxRank", "-2"},
        {5, [] { return number(3e9); }, "badMaxRank", "3000000000"},
        {6, [] { return number(nan); }, "badGamma", "NaN"},
        {6, [] { return number(-0.5); }, "badGamma", "gamma must not be negative; got -0.5"},
        {6, [] { return mexhost::numericMatrix(mexhost::ClassId::Single, 1, 1); }, "badGamma",
         "single"},
    };
    const TempDir dir;
    writeDescriptors(dir, {3}, 4);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.mnemonic) + ": " + k.word);
        std::vector<Array> args = arguments("bad_argument", dir.dir(), {1, 1, 2, 0.5});
        args[k.position - 1] = k.make();
        const DescCall c = call("tessdesc", args);
        expectRaised(c, std::string("tessdesc:") + k.mnemonic,
                     {"(argument " + std::to_string(k.position) + ")", k.word});
        EXPECT_EQ(c.host.console, "");  // nothing ran
        EXPECT_EQ(c.out, "");
    }
    EXPECT_TRUE(leftovers(results("bad_argument", 1)).empty());
}

// Seven arguments, all valid in their places: nothing runs, not even on the
// first six.
TEST(DescErrors, SevenArguments) {
    const TempDir dir;
    writeDescriptors(dir, {3}, 4);
    for (const std::string extension : {"tessdesc", "dirlist"}) {
        const DescCall c = call(extension, arguments("seven", dir.dir(), {1, 1, 2, 0.5, 1}));
        expectRaised(c, extension + ":tooManyInputs", {});
        EXPECT_EQ(c.host.errorMessage, " Too many arguments!");
        EXPECT_EQ(c.host.console, "");
        EXPECT_EQ(c.out, "");
        EXPECT_TRUE(leftovers(results("seven", 1)).empty());
    }
}

// Gamma 'auto' and the option 'quiet' (a logical or a number): the gamma
// line on standard error, no iteration lines when quiet, the console's stage
// lines either way; an option in place of a number is still an error.
TEST(DescErrors, AutoGammaAndQuiet) {
    const TempDir dir;
    writeDescriptors(dir, {5, 4}, 4);
    mexhost::Array yes = mexhost::numericMatrix(mexhost::ClassId::Logical, 1, 1);
    static_cast<unsigned char*>(mexhost::storage(yes.get()))[0] = 1;
    std::vector<mexhost::Array> args = arguments("opts", dir.dir(), {2, 1, 3});
    args.push_back(text("auto"));
    const DescCall loud = call("tessdesc", args);
    ASSERT_FALSE(loud.host.raised) << loud.host.errorMessage;
    EXPECT_NE(loud.err.find("gamma : "), std::string::npos) << loud.err;
    EXPECT_NE(loud.err.find("nbre of iterations : 2 | total = 3"), std::string::npos) << loud.err;
    args.push_back(text("quiet"));
    args.push_back(std::move(yes));
    const DescCall quiet = call("tessdesc", args);
    ASSERT_FALSE(quiet.host.raised) << quiet.host.errorMessage;
    EXPECT_EQ(quiet.err.find("nbre of iterations"), std::string::npos) << quiet.err;
    EXPECT_NE(quiet.err.find("gamma : "), std::string::npos);
    EXPECT_EQ(quiet.host.console, loud.host.console);
    std::vector<mexhost::Array> bad = arguments("opts", dir.dir(), {2});
    bad.push_back(text("loud"));
    expectRaised(call("tessdesc", bad), "tessdesc:badBudget", {"argument 4"});
    removeResults(results("opts", 2));
}

// Left-off arguments take their defaults: the default descriptor folder,
// which this machine lacks, so the listing fails and names it.
TEST(DescErrors, DefaultDescriptorFolder) {
    if (std::filesystem::exists(kDefaultDir)) GTEST_SKIP() << kDefaultDir << " exists here";
    for (const int given : {1, 0}) {
        std::vector<Array> args;
        if (given == 1) args.push_back(text("only_name"));
        const DescCall c = call("tessdesc", args);
        expectRaised(c, "tessdesc:cannotListDirectory", {kDefaultDir});
        EXPECT_EQ(c.host.console, "extracting file names...\n");
    }
    EXPECT_TRUE(leftovers(results("only_name", 20)).empty());
}

// The pipeline fails: the call ends with the stage's message, the step's
// console line closed, every descriptor file closed and no result written.
TEST(DescErrors, PipelineFailures) {
    struct Case {
        const char* what;
        std::function<std::string(const TempDir&)> folder;  // returns the dir string
        double budget;
        const char* mnemonic;
        std::string word;
        std::string console;
        const char* availableMemory = nullptr;  // the figure injected, if any
    };
    const std::string listed =
        "extracting file names...done\nopening files...done\n"
        "count lines in files...done\n";
    const auto malformed = [](const TempDir& d) {
        writeDescriptors(d, {4, 3}, 5);
        d.write("img002_sift_data", "1 2 3 4 5\n1 2 x 4 5\n");
        return d.dir();
    };
    const Case cases[] = {
        {"malformed line, cached", malformed, 2, "badDescriptorFile",
         "img002_sift_data:2:", listed + "using all available memory ( 2 gB )...\n"},
        {"malformed line, read during the factorisation", malformed, 0, "badDescriptorFile",
         "img002_sift_data:2:",
         listed + "using all available memory ( 0 gB )...done\ncomputing ICD...\n"},
        {"no descriptor file", [](const TempDir& d) { return d.dir(); }, 2, "noPoints", "no points",
         listed},
        {"folder missing", [](const TempDir& d) { return d.dir() + "missing/"; }, 2,
         "cannotListDirectory", "missing/", "extracting file names...\n"},
        {"a folder in place of a file",
         [](const TempDir& d) {
             writeDescriptors(d, {4}, 5);
             std::filesystem::create_directory(d.path() / "img002_sift_data");
             return d.dir();
         },
         2, "badDescriptorFile", "img002_sift_data': Is a directory",
         "extracting file names...done\nopening files...\n"},
        {"file 1 missing",
         [](const TempDir& d) {
             writeDescriptors(d, {4, 3}, 5);
             std::filesystem::remove(d.path() / "img001_sift_data");
             return d.dir();
         },
         2, "badDescriptorFile", "no descriptor file number 1", listed},
        {"less memory available than G needs",
         [](const TempDir& d) {
             writeDescriptors(d, {4, 3}, 5);
             return d.dir();
         },
         2, "outOfMemory",
         "factor G (7 x 3 doubles, 168 bytes): 168 bytes needed, 100 bytes "
         "available",
         listed, "100"},
    };
    const EarlierResults earlier("pipeline_failure");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const TempDir dir;
        const std::string dirString = k.folder(dir);
        const int descriptors = openDescriptors();
        if (k.availableMemory) setenv("TESS_AVAILABLE_MEMORY", k.availableMemory, 1);
        const DescCall c =
            call("tessdesc", arguments("pipeline_failure", dirString, {2, k.budget, 3}));
        unsetenv("TESS_AVAILABLE_MEMORY");
        expectRaised(c, std::string("tessdesc:") + k.mnemonic, {k.word});
        EXPECT_EQ(c.host.console, k.console);
        EXPECT_EQ(openDescriptors(), descriptors);
        earlier.expectEarlierResults();
    }
}

// A second call on the same results while another run holds their lock
// fails at once; temporaries of killed runs beside them are removed, other
// files stay.
TEST(DescErrors, ResultsHeldOrLeftOver) {
    const EarlierResults earlier("held");
    const TempDir dir;
    writeDescriptors(dir, {4, 3}, 5);
    {
        const int lock = open((earlier.files.pivot + ".lock").c_str(), O_RDWR | O_CREAT, 0666);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        const DescCall c = call("tessdesc", arguments("held", dir.dir(), {2, 2, 3}));
        expectRaised(c, "tessdesc:resultsBusy", {"another run is writing", "P_2_held.lock"});
        EXPECT_EQ(c.host.console, "");
        close(lock);
        std::filesystem::remove(earlier.files.pivot + ".lock");
        earlier.expectEarlierResults();
    }
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string orphan = earlier.files.factor + ".tmp" + std::to_string(gone) + ".0";
    const std::string other = earlier.files.factor + ".tmp" + std::to_string(getpid()) + ".7";
    std::ofstream(orphan) << "x";
    std::ofstream(other) << "x";
    EXPECT_FALSE(call("tessdesc", arguments("held", dir.dir(), {2, 2, 3})).host.raised);
    EXPECT_FALSE(std::filesystem::exists(orphan));
    EXPECT_TRUE(std::filesystem::exists(other));
    std::filesystem::remove(other);
    EXPECT_EQ(leftovers(earlier.files).size(), 3u);
}

// A kernel folder that cannot take the files is found before any work.
TEST(DescErrors, ResultFolderMissing) {
    const TempDir dir;
    writeDescriptors(dir, {3}, 4);
    const DescCall c = call("host-nokernel/dirlist", arguments("x", dir.dir(), {1, 1, 2}));
    expectRaised(c, "dirlist:cannotWriteResult",
                 {std::string(TESS_MISSING_KERNEL_DIR) + "P_1_x", "No such file or directory",
                  "set TESS_KERNEL_DIR to the folder for the result files"});
    EXPECT_EQ(c.host.console, "");
    EXPECT_EQ(c.out, "");
}

// A result file that cannot be replaced once the factor is done: the call
// names it and the reason, after the descriptor files are closed; no
// temporary file stays behind.
TEST(DescErrors, ResultFileCannotBeReplaced) {
    const TempDir dir;
    writeDescriptors(dir, {3, 2}, 4);
    const Results files = results("blocked", 2);
    removeResults(files);
    std::filesystem::create_directory(files.factor);
    const int descriptors = openDescriptors();
    const DescCall c = call("tessdesc", arguments("blocked", dir.dir(), {2, 1, 2}));
    expectRaised(c, "tessdesc:cannotWriteResult", {files.factor, "Is a directory"});
    EXPECT_EQ(c.host.console, fullConsole(1));
    EXPECT_EQ(openDescriptors(), descriptors);
    for (const std::string& name : leftovers(files))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    EXPECT_TRUE(std::filesystem::is_directory(files.factor));
    EXPECT_FALSE(readIfPresent(files.rank));
    removeResults(files);
}

// A factor G too large for memory (1000 points x 2^31 - 1 columns, 17 TB):
// refused before anything is cached. Only where the system refuses such a
// request instead of promising it (no unconditional overcommit), and not
// under AddressSanitizer, whose operator new ends the run instead of throwing.
TEST(DescErrors, NoMemoryForTheFactor) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer aborts on a failed operator new";
#endif
    if (readIfPresent("/proc/sys/vm/overcommit_memory").value_or("1").substr(0, 1) == "1")
        GTEST_SKIP() << "the system would promise the memory";
    const TempDir dir;
    writeDescriptors(dir, {1000}, 2);
    const EarlierResults earlier("huge_factor");
    const int descriptors = openDescriptors();
    const DescCall c = call("tessdesc", arguments("huge_factor", dir.dir(), {2, 2, 2147483647.0}));
    expectRaised(c, "tessdesc:outOfMemory", {"factor G", "1000 x 2147483647"});
    EXPECT_EQ(c.host.console,
              "extracting file names...done\nopening files...done\n"
              "count lines in files...done\n");
    EXPECT_EQ(openDescriptors(), descriptors);
    earlier.expectEarlierResults();
}

// The host refuses the block for a text argument.
TEST(DescErrors, NoBlockForText) {
    for (const long limit : {0L, 1L}) {
        SCOPED_TRACE(limit);
        const DescCall c = call("tessdesc", arguments("no_block", "/nowhere/", {}), limit);
        expectRaised(c, "tessdesc:outOfMemory",
                     {limit == 0 ? "data-set name" : "descriptor directory"});
        EXPECT_EQ(c.host.console, "");
    }
}

// Successful and failing calls, repeated, leave no descriptor open.
TEST(DescErrors, NoDescriptorsAccumulate) {
    const TempDir dir;
    writeDescriptors(dir, {4, 0, 3, 5}, 6);
    const TempDir bad;
    writeDescriptors(bad, {4, 3}, 6);
    bad.write("img003_sift_data", "1 2\n");
    const int before = openDescriptors();
    for (int round = 0; round < 3; ++round) {
        EXPECT_FALSE(call("tessdesc", arguments("repeated", dir.dir(), {4, 0, 5})).host.raised);
        EXPECT_TRUE(call("tessdesc", arguments("repeated", bad.dir(), {4, 0, 5})).host.raised);
        EXPECT_EQ(openDescriptors(), before) << "round " << round;
    }
    removeResults(results("repeated", 4));
}

}  // namespace
}  // namespace tess::test
