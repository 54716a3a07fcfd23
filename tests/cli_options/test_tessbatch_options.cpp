// The built tessbatch with options, run in scratch working folders on a
// small data set, against the engine run in process on the same files.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include "engine_fixture.h"
#include "npy_reader.h"
#include "process_run.h"
#include "result_files.h"
#include "same_bits.h"
#include "simd_dispatch.h"
#include "store_fixture.h"
#include "thread_scope.h"

namespace tess::test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// 14 points of 6 values in files 1 to 5 with 3, 4, 0, 5 and 2 points.
const std::vector<int32_t> kCounts = {3, 4, 0, 5, 2};
constexpr int32_t kPoints = 14;

const DataSet& data() {
    static const DataSet d = randomData(kCounts, 6, 7);
    return d;
}

std::string fileName(size_t i) {
    std::string number = std::to_string(i + 1);
    return "img" + std::string(3 - number.size(), '0') + number + "_sift_data";
}

// A scratch working folder holding the data set in descriptors (default
// "lala") and, unless told otherwise, an empty "output" folder.
struct Work {
    TempDir scratch;
    fs::path path = scratch.path() / "work";

    explicit Work(const std::string& descriptors = "lala", bool outputFolder = true) {
        fs::create_directories(path / descriptors);
        for (size_t i = 0; i < data().fileTexts.size(); ++i) {
            std::ofstream out(path / descriptors / fileName(i), std::ios::binary);
            out << data().fileTexts[i];
        }
        if (outputFolder) fs::create_directories(path / "output");
    }
    Outcome run(const Args& args) const { return runTessbatch(args, path); }
    std::string file(const std::string& name) const { return readFile(path / name); }
};

// The engine on the first `files` files with every point cached.
EngineRun engine(int32_t files, int32_t rank, float gamma, float tolerance,
                 const PivotSettings& pivot = {}) {
    const TempDir dir;
    const std::vector<std::string> texts(data().fileTexts.begin(),
                                         data().fileTexts.begin() + files);
    const int32_t n = std::accumulate(kCounts.begin(), kCounts.begin() + files, 0);
    return runEngine(dir, texts, n, rank, gamma, tolerance, pivot);
}
EngineRun engine() {
    return engine(5, 50, 0.5f, 0.0f);
}

template <typename T>
std::string resultText(const std::vector<T>& values) {
    std::string text;
    for (const T v : values) {
        if constexpr (std::is_floating_point_v<T>)
            appendGeneral(text, v);
        else
            appendDecimal(text, v);
        text += ' ';
    }
    return text;
}

// The path list of the data set in folder dir (with its "/"), 20 slots.
std::string pathList(const std::string& dir, int32_t slots = 20) {
    std::string text;
    for (int32_t i = 0; i < slots; ++i)
        text += (i < 5 ? dir + fileName(static_cast<size_t>(i)) : "") + "\n";
    return text;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The text result files of a run over `files` files in folder hold the
// reference's P and G.
void expectTextResults(const Work& work, const EngineRun& reference, const std::string& context,
                       const std::string& folder = "output", int32_t files = 20) {
    const std::string suffix = "_" + std::to_string(files);
    EXPECT_EQ(work.file(folder + "/P" + suffix), resultText(reference.P)) << context;
    EXPECT_EQ(work.file(folder + "/G" + suffix), resultText(reference.G)) << context;
}

// Every option given its default value, in any of its spellings, runs
// exactly like no option at all: same streams, same files, byte for byte.
TEST(TessbatchOptions, DefaultsSpelledOutChangeNothing) {
    const Work work;
    const Outcome plain = work.run({});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string P = work.file("output/P_20");
    const std::string G = work.file("output/G_20");
    const EngineRun reference = engine();
    expectTextResults(work, reference, "no options");
    EXPECT_TRUE(contains(plain.err, "using all available memory ( 14 gB )...\ntotal point : 14\n"));

    const std::vector<Args> spellings = {
        {"-d", "lala/", "-n", "20", "-r", "50", "-m", "14", "-g", "0.5", "-t", "0", "-o", "output",
         "-f", "text"},
        {"--dir=lala", "--files=20", "--rank=50", "--memory=14", "--gamma=0.5", "--tolerance=0",
         "--output=output", "--format=text"},
        {"-m", "14G"},
        {"-m", "14000M"},
        {"--memory", "14000000K"},
        {"-m", "14.000"},
        {"-g", "0.50", "-t", "0.0", "--"},
        {"--out", "output/"},
        {"-r", "7", "-r", "50"},
    };
    for (const Args& args : spellings) {
        fs::remove(work.path / "output/P_20");
        fs::remove(work.path / "output/G_20");
        const Outcome run = work.run(args);
        const std::string name = ::testing::PrintToString(args);
        EXPECT_EQ(run.status, 0) << name;
        EXPECT_EQ(run.out, plain.out) << name;
        EXPECT_EQ(run.err, plain.err) << name;
        EXPECT_EQ(work.file("output/P_20"), P) << name;
        EXPECT_EQ(work.file("output/G_20"), G) << name;
        EXPECT_EQ(folderEntries(work.path / "output"), (Args{"G_20", "P_20"})) << name;
    }
}

// --dir without its closing "/": the paths point into the folder, as with it.
TEST(TessbatchOptions, DirGetsItsClosingSlash) {
    const Work work("descriptors");
    const EngineRun reference = engine();
    for (const Args& args : {Args{"-d", "descriptors"}, Args{"--dir=descriptors/"}}) {
        const Outcome run = work.run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, pathList("descriptors/"));
        EXPECT_TRUE(contains(run.err, "opening files...\n" + pathList("descriptors/") + "done\n"));
        expectTextResults(work, reference, args[0]);
    }
}

// --files 3: three slots, the points of files 1 to 3 only, results named _3.
TEST(TessbatchOptions, FilesSetsTheSlotsAndTheResultNames) {
    const Work work;
    const Outcome run = work.run({"--files", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, pathList("lala/", 3));
    EXPECT_TRUE(contains(run.err, "file 2 has 0 lines\nsize of a feature : 6\n"));
    EXPECT_FALSE(contains(run.err, "file 3 has"));
    EXPECT_TRUE(contains(run.err, "writing P | size =7\ndone\nwriting G | size =350\ndone\n"));
    EXPECT_EQ(folderEntries(work.path / "output"), (Args{"G_3", "P_3"}));
    const EngineRun reference = engine(3, 50, 0.5f, 0.0f);
    expectTextResults(work, reference, "--files 3", "output", 3);
}

// --rank 5: five iterations, five columns of G.
TEST(TessbatchOptions, RankSetsTheColumnsOfG) {
    const Work work;
    const Outcome run = work.run({"-r", "5"});
    ASSERT_EQ(run.status, 0) << run.err;
    const EngineRun reference = engine(5, 5, 0.5f, 0.0f);
    ASSERT_EQ(reference.rank, 5);
    EXPECT_TRUE(contains(run.err, "computing ICD...\n" + reference.progress + "done\n"));
    EXPECT_TRUE(contains(run.err, "writing G | size =70\n"));
    expectTextResults(work, reference, "--rank 5");
}

// Budgets that cache fewer points give the same factor; the progress line
// shows the budget in gigabytes, exactly. With M = 6, rank 50 and n = 14, G
// takes 5600 bytes and a point 48: 6.15K leaves 242.5 bytes, 5 points, so the
// cache ends inside file 2 (points 3 to 6); 6K leaves 100 bytes, 2 points,
// inside file 1.
TEST(TessbatchOptions, SmallerMemoryBudgetsGiveTheSameResults) {
    const Work work;
    ASSERT_EQ(work.run({}).status, 0);
    const std::string P = work.file("output/P_20");
    const std::string G = work.file("output/G_20");
    const std::vector<std::pair<Args, std::string>> budgets = {
        {{"-m", "6.15K"}, "( 0.00000615 gB )...\ntotal point : 5\n"},
        {{"--memory", "0.000006"}, "( 0.000006 gB )...\ntotal point : 2\n"},
        {{"-m", "0.00615m"}, "( 0.00000615 gB )...\ntotal point : 5\n"},
        {{"-m", "0"},
         "( 0 gB )...\nwarning: the factor G alone needs 5600 bytes, more than the memory "
         "budget of 0 bytes\nwarning: the memory budget leaves no room for the point cache; every "
         "point "
         "will be read from the files\ntotal point : 0\n"},
        {{"-m", "2.5"}, "( 2.5 gB )...\ntotal point : 14\n"},
    };
    for (const auto& [args, lines] : budgets) {
        fs::remove(work.path / "output/P_20");
        fs::remove(work.path / "output/G_20");
        const Outcome run = work.run(args);
        EXPECT_EQ(run.status, 0) << args[1] << run.err;
        EXPECT_TRUE(contains(run.err, "using all available memory " + lines)) << args[1] << run.err;
        EXPECT_EQ(work.file("output/P_20"), P) << args[1];
        EXPECT_EQ(work.file("output/G_20"), G) << args[1];
    }
}

// --pivot random --seed N: the engine's factor with the random rule, the
// same bytes for every memory budget; --pivot greedy and a seed alone change
// nothing; a bad rule or seed is a bad command line.
TEST(TessbatchOptions, PivotRuleAndSeed) {
    const Work work;
    ASSERT_EQ(work.run({}).status, 0);
    const std::string greedyP = work.file("output/P_20");
    const std::string greedyG = work.file("output/G_20");
    for (const Args& args : {Args{"--pivot", "greedy"}, Args{"--seed", "5"}}) {
        ASSERT_EQ(work.run(args).status, 0) << args[0];
        EXPECT_EQ(work.file("output/P_20"), greedyP) << args[0];
        EXPECT_EQ(work.file("output/G_20"), greedyG) << args[0];
    }
    for (const uint64_t seed : {uint64_t{0}, uint64_t{7}, ~uint64_t{0}}) {
        const std::string name = "seed " + std::to_string(seed);
        const Args random = {"--pivot=random", "--seed", std::to_string(seed)};
        ASSERT_EQ(work.run(random).status, 0) << name;
        const EngineRun reference = engine(5, 50, 0.5f, 0.0f, {PivotKind::Random, seed});
        expectTextResults(work, reference, name);
        EXPECT_NE(work.file("output/P_20"), greedyP) << name;
        for (const char* budget : {"6.15K", "0.000006", "0"}) {
            Args args = random;
            args.insert(args.end(), {"-m", budget});
            ASSERT_EQ(work.run(args).status, 0) << name << " -m " << budget;
            expectTextResults(work, reference, name + " -m " + budget);
        }
    }
    const std::string seedRange = "expected a whole number from 0 to 18446744073709551615";
    const std::vector<std::pair<Args, std::string>> bad = {
        {{"--pivot", "best"},
         "invalid value 'best' for --pivot: expected greedy, random or accelerated"},
        {{"--pivot=Random"},
         "invalid value 'Random' for --pivot: expected greedy, random or accelerated"},
        {{"--pivot"}, "option --pivot needs a value"},
        {{"--seed", "-1"}, "invalid value '-1' for --seed: " + seedRange},
        {{"--seed", "1.5"}, "invalid value '1.5' for --seed: " + seedRange},
        {{"--seed", "18446744073709551616"},
         "invalid value '18446744073709551616' for --seed: " + seedRange},
        {{"--seed="}, "invalid value '' for --seed: " + seedRange},
    };
    for (const auto& [args, message] : bad) {
        const Outcome run = work.run(args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(run.err,
                  "tessbatch: " + message + "\nTry 'tessbatch --help' for more information.\n");
    }
}

// --output into another folder; "output" need not exist then.
TEST(TessbatchOptions, OutputFolder) {
    const Work work("lala", false);
    const EngineRun reference = engine();
    for (const std::string folder : {"results", "results/"}) {
        fs::remove_all(work.path / "results");
        fs::create_directories(work.path / "results");
        const Outcome run = work.run({"-o", folder});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(folderEntries(work.path / "results"), (Args{"G_20", "P_20"}));
        expectTextResults(work, reference, folder, "results");
        EXPECT_FALSE(fs::exists(work.path / "output"));
    }
    // A missing folder is created (one level, as mkdir does), before any
    // descriptor file is read; two missing levels are refused at once.
    const Outcome created = work.run({"--output", "nowhere"});
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(folderEntries(work.path / "nowhere"), (Args{"G_20", "P_20"}));
    const Outcome missing = work.run({"--output", "nowhere2/deeper"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "tessbatch: error: cannot create output folder 'nowhere2/deeper': No such file or "
              "directory\n");
    EXPECT_EQ(missing.out, "");
}

// --gamma and --tolerance reach the factorisation in single precision.
TEST(TessbatchOptions, GammaAndTolerance) {
    struct Case {
        Args args;
        float gamma, tolerance;
    };
    const EngineRun plain = engine();
    for (const Case& c : {Case{{"-g", "0.25"}, 0.25f, 0.0f}, Case{{"--tolerance", "7"}, 0.5f, 7.0f},
                          Case{{"-g", "0.1", "-t", "3.3"}, 0.1f, 3.3f}}) {
        const Work work;
        const Outcome run = work.run(c.args);
        const std::string name = ::testing::PrintToString(c.args);
        ASSERT_EQ(run.status, 0) << name << run.err;
        const EngineRun reference = engine(5, 50, c.gamma, c.tolerance);
        EXPECT_FALSE(sameBits(reference.G, plain.G)) << name << ": the option changes G";
        if (c.tolerance > 0) {
            EXPECT_LT(reference.rank, kPoints) << name << ": an early stop";
        }
        EXPECT_TRUE(contains(run.err, "computing ICD...\n" + reference.progress + "done\n"))
            << name;
        expectTextResults(work, reference, name);
    }
}

// The error-stream lines of a run without the iteration lines.
std::string withoutIterationLines(const std::string& err) {
    std::string kept;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("nbre of iterations : ", 0) != 0) kept += line + "\n";
    return kept;
}

// --quiet drops the iteration lines and nothing else.
TEST(TessbatchOptions, QuietDropsOnlyTheIterationLines) {
    const Work work;
    const Outcome plain = work.run({});
    const std::string P = work.file("output/P_20");
    const std::string G = work.file("output/G_20");
    ASSERT_TRUE(contains(plain.err, engine().progress));
    const std::string expected = withoutIterationLines(plain.err);

    const Outcome quiet = work.run({"-q"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, plain.out);
    EXPECT_EQ(quiet.err, expected);
    EXPECT_EQ(work.file("output/P_20"), P);
    EXPECT_EQ(work.file("output/G_20"), G);
}

void expectNpyResults(const Work& work, const EngineRun& reference, int32_t rank) {
    const NpyArray P = parseNpy(work.file("output/P_20.npy"));
    EXPECT_EQ(P.descr, "<i4");
    EXPECT_FALSE(P.fortranOrder);
    EXPECT_EQ(P.shape, (std::vector<int64_t>{kPoints}));
    EXPECT_EQ(P.data, littleEndianBytes(reference.P));

    const NpyArray G = parseNpy(work.file("output/G_20.npy"));
    EXPECT_EQ(G.descr, "<f8");
    EXPECT_TRUE(G.fortranOrder);
    EXPECT_EQ(G.shape, (std::vector<int64_t>{kPoints, rank}));
    EXPECT_EQ(G.data, littleEndianBytes(reference.G));  // bit for bit
}

// --format npy: the same run, the results as .npy arrays holding the
// engine's values exactly (read here with a parser of our own).
TEST(TessbatchOptions, NpyResultsHoldTheEngineValues) {
    for (const int32_t rank : {50, 3, 0}) {
        const Work work;
        const Outcome text = work.run({"-r", std::to_string(rank)});
        const Outcome npy = work.run({"-r", std::to_string(rank), "--format", "npy"});
        ASSERT_EQ(npy.status, 0) << npy.err;
        EXPECT_EQ(npy.out, text.out);
        EXPECT_EQ(npy.err, text.err);
        EXPECT_EQ(folderEntries(work.path / "output"),
                  (Args{"G_20", "G_20.npy", "P_20", "P_20.npy"}));
        const EngineRun reference = engine(5, rank, 0.5f, 0.0f);
        expectNpyResults(work, reference, rank);
    }
}

const char* const kNumpyScript = R"(import sys
import numpy as np
for name in sys.argv[1:]:
    with open(name, 'rb') as f:
        version = np.lib.format.read_magic(f)
    a = np.load(name, allow_pickle=False)
    print(name, version, a.dtype.str, a.shape, a.flags.f_contiguous)
    with open(name + '.raw', 'wb') as out:
        out.write(a.tobytes(order='F'))
)";

// The same files loaded by numpy itself, where it is installed.
TEST(TessbatchOptions, NpyResultsLoadWithNumpy) {
    const std::string python = "/usr/bin/python3";
    const TempDir probe;
    if (runProgram(python, {"-c", "import numpy"}, probe.path()).status != 0)
        GTEST_SKIP() << "no numpy for " << python << " (the header parser test still runs)";
    for (const int32_t rank : {50, 0}) {
        const Work work;
        ASSERT_EQ(work.run({"-f", "npy", "-r", std::to_string(rank)}).status, 0);
        std::ofstream(work.path / "load.py") << kNumpyScript;
        const Outcome load =
            runProgram(python, {"load.py", "output/P_20.npy", "output/G_20.npy"}, work.path);
        ASSERT_EQ(load.status, 0) << load.err;
        EXPECT_EQ(load.out,
                  "output/P_20.npy (1, 0) <i4 (14,) True\n"
                  "output/G_20.npy (1, 0) <f8 (14, " +
                      std::to_string(rank) + ") True\n");
        const EngineRun reference = engine(5, rank, 0.5f, 0.0f);
        EXPECT_EQ(work.file("output/P_20.npy.raw"), littleEndianBytes(reference.P));
        EXPECT_EQ(work.file("output/G_20.npy.raw"), littleEndianBytes(reference.G));
    }
}

// An .npy result that cannot be written leaves the other as it was (here:
// none) and no temporary file behind.
TEST(TessbatchOptions, NpyResultsAreWrittenWhole) {
    const Work work;
    fs::create_directories(work.path / "output/G_20.npy");
    const Outcome run = work.run({"-f", "npy"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err,
                         "writing G | size =700\ntessbatch: error: cannot write result "
                         "file 'output/G_20.npy': Is a directory\n"))
        << run.err;
    EXPECT_EQ(folderEntries(work.path / "output"), (Args{"G_20.npy"}));
}

// A bad command line: one line naming the option and the value, the hint,
// status 2; nothing is read or written.
TEST(TessbatchOptions, BadCommandLines) {
    const std::vector<std::pair<Args, std::string>> cases = {
        {{"--foo"}, "unknown option '--foo'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-qx"}, "unknown option '-x'"},
        {{"--f", "3"}, "ambiguous option '--f' (--files, --format)"},
        {{"--quiet=yes"}, "option --quiet takes no value"},
        {{"--version=2"}, "option --version takes no value"},
        {{"-r"}, "option --rank needs a value"},
        {{"-q", "--memory"}, "option --memory needs a value"},
        {{"lala"}, "unexpected argument 'lala' (tessbatch takes options only)"},
        {{"-q", "--", "5"}, "unexpected argument '5' (tessbatch takes options only)"},
        {{"-r", "-3"},
         "invalid value '-3' for --rank: expected a whole number from 0 to 2147483647"},
        {{"--rank=ten"},
         "invalid value 'ten' for --rank: expected a whole number from 0 to 2147483647"},
        {{"-r", "2147483648"},
         "invalid value '2147483648' for --rank: expected a whole number from 0 to 2147483647"},
        {{"-r", "5 "},
         "invalid value '5 ' for --rank: expected a whole number from 0 to 2147483647"},
        {{"-r", "1e2"},
         "invalid value '1e2' for --rank: expected a whole number from 0 to 2147483647"},
        {{"-n", "0"},
         "invalid value '0' for --files: expected a whole number from 1 to 2147483647"},
        {{"--files="},
         "invalid value '' for --files: expected a whole number from 1 to 2147483647"},
        {{"-m", "lots"},
         "invalid value 'lots' for --memory: expected a number of gigabytes, or a number with a K, "
         "M "
         "or G suffix"},
        {{"-m", "1.5GB"},
         "invalid value '1.5GB' for --memory: expected a number of gigabytes, or a number with a "
         "K, "
         "M or G suffix"},
        {{"-m", "-2"},
         "invalid value '-2' for --memory: expected a number of gigabytes, or a number with a K, M "
         "or G suffix"},
        {{"-m", "1" + std::string(400, '0')},
         "invalid value '1" + std::string(400, '0') + "' for --memory: out of range"},
        {{"-g", "nan"}, "invalid value 'nan' for --gamma: expected a finite decimal number"},
        {{"-g", "0.5x"}, "invalid value '0.5x' for --gamma: expected a finite decimal number"},
        {{"-g", "1e39"}, "invalid value '1e39' for --gamma: out of the single-precision range"},
        {{"-t", "-inf"}, "invalid value '-inf' for --tolerance: expected a finite decimal number"},
        {{"-f", "csv"}, "invalid value 'csv' for --format: expected text or npy"},
        {{"-d", ""}, "invalid value '' for --dir: expected a folder name"},
        {{"--output="}, "invalid value '' for --output: expected a folder name"},
        {{"--report="}, "invalid value '' for --report: expected a file name"},
        {{"--report"}, "option --report needs a value"},
        {{"--progress=1"}, "option --progress takes no value"},
        {{"-g", "Auto"}, "invalid value 'Auto' for --gamma: expected a finite decimal number"},
        {{"-j", "0"}, "invalid value '0' for --threads: expected a number of threads, 1 or more"},
        {{"--threads=x"},
         "invalid value 'x' for --threads: expected a number of threads, 1 or more"},
        {{"-j", "-2"}, "invalid value '-2' for --threads: expected a number of threads, 1 or more"},
        {{"-j", "5000"}, "invalid value '5000' for --threads: at most 4096 threads"},
        {{"-j"}, "option --threads needs a value"},
    };
    const Work work;
    for (const auto& [args, message] : cases) {
        const Outcome run = work.run(args);
        const std::string name = ::testing::PrintToString(args);
        EXPECT_EQ(run.status, 2) << name;
        EXPECT_EQ(run.out, "") << name;
        EXPECT_EQ(run.err,
                  "tessbatch: " + message + "\nTry 'tessbatch --help' for more information.\n")
            << name;
    }
    EXPECT_TRUE(folderEntries(work.path / "output").empty());
}

// Sets an environment variable for the scope's lifetime (the programs run
// from the test inherit it), then removes it.
class EnvironmentScope {
  public:
    EnvironmentScope(const char* name, const std::string& value) : name_(name) {
        setenv(name, value.c_str(), 1);
    }
    ~EnvironmentScope() { unsetenv(name_); }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

  private:
    const char* name_;
};

// Any thread count, from --threads, -j or TESS_THREADS, gives the bytes of
// one thread: standard output, standard error and the result files, with
// every point cached, with none, and with a cache that ends inside a file,
// on enough points (5300) for several threads' rows.
TEST(TessbatchOptions, EveryThreadCountWritesTheSameBytes) {
    const TempDir scratch;
    const fs::path path = scratch.path() / "work";
    fs::create_directories(path / "lala");
    fs::create_directories(path / "output");
    const DataSet big = randomData({1500, 0, 2100, 1700}, 8, 9);
    for (size_t i = 0; i < big.fileTexts.size(); ++i) {
        std::ofstream out(path / "lala" / fileName(i), std::ios::binary);
        out << big.fileTexts[i];
    }
    const std::string most = std::to_string(threadCountsUnderTest().back());
    for (const char* memory : {"14", "0", "2.5M"}) {
        for (const char* format : {"text", "npy"}) {
            const Args common = {"-m", memory, "-f", format, "-n", "4"};
            const std::string suffix = std::string(format) == "npy" ? ".npy" : "";
            auto runWith = [&](Args extra) {
                extra.insert(extra.end(), common.begin(), common.end());
                Outcome run = runTessbatch(extra, path);
                run.out += "\nP:" + readFile(path / ("output/P_4" + suffix)) +
                           "\nG:" + readFile(path / ("output/G_4" + suffix));
                return run;
            };
            const Outcome one = runWith({"-j", "1"});
            ASSERT_EQ(one.status, 0) << one.err;
            const std::string context = std::string("-m ") + memory + " -f " + format;
            for (const Args& threads : {Args{"-j", "2"}, Args{"--threads", "3"},
                                        Args{"--threads=" + most}, Args{"-j7"}}) {
                const Outcome many = runWith(threads);
                EXPECT_EQ(many.status, 0) << context;
                EXPECT_EQ(many.out, one.out) << context << " " << threads.back();
                EXPECT_EQ(many.err, one.err) << context << " " << threads.back();
            }
            const EnvironmentScope two("TESS_THREADS", "2");
            const Outcome fromEnvironment = runWith({});
            EXPECT_EQ(fromEnvironment.out, one.out) << context << " TESS_THREADS=2";
            EXPECT_EQ(fromEnvironment.err, one.err) << context << " TESS_THREADS=2";
        }
    }
}
// --pivot accelerated --seed N: the engine's factor with the accelerated
// rule, the same bytes for every memory budget, and the lines of the random
// rule (their numbers aside); the closing line and the report show the
// passes, fewer than the rank; a checkpoint changes none of its output.
TEST(TessbatchOptions, AcceleratedPivotRule) {
    const Work work;
    auto shape = [](const std::string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
            if (!digit || out.empty() || out.back() != '#') out += digit ? '#' : text[i];
        }
        return out;
    };
    for (const uint64_t seed : {uint64_t{0}, uint64_t{7}}) {
        const std::string name = "seed " + std::to_string(seed);
        const Args accelerated = {"--pivot", "accelerated", "--seed", std::to_string(seed)};
        const Outcome run = work.run(accelerated);
        ASSERT_EQ(run.status, 0) << name << run.err;
        const EngineRun reference = engine(5, 50, 0.5f, 0.0f, {PivotKind::Accelerated, seed});
        expectTextResults(work, reference, name);
        // Budgets: some points cached, none (the scratch store), none and
        // the text parsed every pass.
        for (const Args& budget : {Args{"-m", "6.15K"}, Args{"-m", "0.000006"}, Args{"-m", "0"},
                                   Args{"-m", "0", "--scratch", "none"}}) {
            Args args = accelerated;
            args.insert(args.end(), budget.begin(), budget.end());
            const std::string what =
                name + " " + budget[1] + (budget.size() > 2 ? " no store" : "");
            ASSERT_EQ(work.run(args).status, 0) << what;
            expectTextResults(work, reference, what);
        }
        const Outcome random = work.run({"--pivot", "random", "--seed", std::to_string(seed)});
        EXPECT_EQ(shape(run.out), shape(random.out)) << name;
        EXPECT_EQ(shape(run.err), shape(random.err)) << name;
        Args progress = accelerated;
        progress.push_back("--progress");
        const Outcome shown = work.run(progress);
        const Outcome randomShown =
            work.run({"--pivot", "random", "--seed", std::to_string(seed), "--progress"});
        const size_t at = randomShown.err.find("reached rank : ");
        ASSERT_NE(at, std::string::npos) << randomShown.err;
        const size_t end = randomShown.err.find('\n', at);
        std::string want = shape(randomShown.err);
        want.insert(shape(randomShown.err.substr(0, end)).size(),
                    " | pivot = accelerated | passes = #");
        EXPECT_EQ(shape(shown.err), want) << shown.err;
        const size_t passesAt = shown.err.find(" | passes = ");
        ASSERT_NE(passesAt, std::string::npos) << shown.err;
        EXPECT_LT(std::stoi(shown.err.substr(passesAt + 12)), 50) << shown.err;
        Args report = accelerated;
        report.insert(report.end(), {"--report", "accelerated.json"});
        ASSERT_EQ(work.run(report).status, 0);
        EXPECT_TRUE(contains(readFile(work.path / "accelerated.json"), "\"passes\": ")) << name;
    }
    // Checkpoints are taken with it (tests/cli/test_checkpoint.py resumes
    // stopped runs): a run that keeps one every column says what one that
    // keeps none says, and removes it at the end.
    const Args plain = {"--pivot", "accelerated", "--seed", "3"};
    Args kept = plain;
    kept.insert(kept.end(), {"--checkpoint", "state.ckpt", "--checkpoint-every", "1"});
    const Outcome without = work.run(plain);
    const Outcome with = work.run(kept);
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(with.err, without.err);
    EXPECT_FALSE(fs::exists(work.path / "state.ckpt"));
}

// --lookahead B: the bytes of no option (standard output, standard error,
// result files) for every budget, thread count and B, with fewer passes;
// the passes are shown with the reached rank and in the report only when
// --lookahead is given; a bad B, or B > 1 with the random rule, is a bad
// command line.
TEST(TessbatchOptions, LookaheadWritesTheBytesOfOneColumnAPass) {
    const TempDir scratch;
    const fs::path path = scratch.path() / "work";
    fs::create_directories(path / "lala");
    fs::create_directories(path / "output");
    const DataSet big = siftLikeData({1500, 0, 2100, 1700}, 16, 9);
    for (size_t i = 0; i < big.fileTexts.size(); ++i) {
        std::ofstream out(path / "lala" / fileName(i), std::ios::binary);
        out << big.fileTexts[i];
    }
    const std::string most = std::to_string(threadCountsUnderTest().back());
    auto runWith = [&](Args args) {
        args.insert(args.end(), {"-n", "4", "-g", "0.001"});
        Outcome run = runTessbatch(args, path);
        run.out += "\nP:" + readFile(path / "output/P_4") + "\nG:" + readFile(path / "output/G_4");
        return run;
    };
    for (const char* memory : {"14", "0", "2.5M"}) {
        const Outcome plain = runWith({"-m", memory});
        ASSERT_EQ(plain.status, 0) << plain.err;
        for (const char* threads : {"1", "2", "3", most.c_str()})
            for (const char* B : {"1", "4", "32"}) {
                const std::string context =
                    std::string("-m ") + memory + " -j " + threads + " --lookahead " + B;
                const Outcome run = runWith({"-m", memory, "-j", threads, "--lookahead", B});
                EXPECT_EQ(run.status, 0) << context;
                EXPECT_EQ(run.out, plain.out) << context;
                EXPECT_EQ(run.err, plain.err) << context;
            }
    }
    auto closing = [](const std::string& err) {
        const size_t at = err.find("reached rank : ");
        return at == std::string::npos ? "" : err.substr(at, err.find('\n', at) - at);
    };
    const Outcome progress = runWith({"--progress"});
    EXPECT_EQ(closing(progress.err).find("passes"), std::string::npos) << progress.err;
    EXPECT_EQ(closing(runWith({"--progress", "--lookahead", "1"}).err),
              closing(progress.err) + " | pivot = greedy | passes = 50");
    const std::string ahead = closing(runWith({"--progress", "--lookahead", "32"}).err);
    ASSERT_EQ(ahead.rfind(closing(progress.err) + " | pivot = greedy | passes = ", 0), 0u) << ahead;
    EXPECT_LT(std::stoi(ahead.substr(ahead.rfind(' ') + 1)), 25) << ahead;
    ASSERT_EQ(runWith({"--report", "plain.json"}).status, 0);
    ASSERT_EQ(runWith({"--report", "ahead.json", "--lookahead", "32"}).status, 0);
    EXPECT_FALSE(contains(readFile(path / "plain.json"), "passes"));
    const std::string report = readFile(path / "ahead.json");
    EXPECT_TRUE(contains(report, "\"lookahead\": 32")) << report;
    EXPECT_TRUE(contains(report, "\"passes\": ")) << report;

    const std::string range = "expected a whole number from 1 to 2147483647";
    const std::vector<std::pair<Args, std::string>> bad = {
        {{"--lookahead", "0"}, "invalid value '0' for --lookahead: " + range},
        {{"--lookahead", "4x"}, "invalid value '4x' for --lookahead: " + range},
        {{"--lookahead"}, "option --lookahead needs a value"},
        {{"--pivot", "random", "--lookahead", "2"},
         "option --lookahead applies to --pivot greedy only"},
    };
    for (const auto& [args, message] : bad) {
        const Outcome run = runTessbatch(args, path);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(run.err,
                  "tessbatch: " + message + "\nTry 'tessbatch --help' for more information.\n");
    }
}

// TESS_SIMD: every path the processor has writes the bytes of the default
// one and --version names it; an unknown value, or a path the processor
// lacks, ends the run before anything is read or written.
TEST(TessbatchOptions, SimdPathSwitch) {
    const Work work;
    auto withFiles = [&](const Args& args) {
        fs::remove_all(work.path / "output");
        fs::create_directories(work.path / "output");
        Outcome run = work.run(args);
        run.out += "\nP:" + readFile(work.path / "output/P_20") +
                   "\nG:" + readFile(work.path / "output/G_20");
        return run;
    };
    const Outcome fastest = withFiles({});
    ASSERT_EQ(fastest.status, 0) << fastest.err;
    for (int p = 0; p < kSimdPathCount; ++p) {
        const SimdPath path = static_cast<SimdPath>(p);
        const EnvironmentScope chosen("TESS_SIMD", simdPathName(path));
        if (!cpuHasPath(path)) {
            const Outcome run = withFiles({});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err.rfind(std::string("tessbatch: error: TESS_SIMD=") +
                                        simdPathName(path) + ": this processor cannot run",
                                    0),
                      0u)
                << run.err;
            continue;
        }
        const Outcome run = withFiles({});
        EXPECT_EQ(run.status, 0) << simdPathName(path);
        EXPECT_EQ(run.out, fastest.out) << simdPathName(path);
        EXPECT_EQ(run.err, fastest.err) << simdPathName(path);
        EXPECT_TRUE(contains(work.run({"--version"}).out,
                             std::string("\ninstruction-set path: ") + simdPathName(path) + "\n"));
    }
    for (const char* bad : {"sse4", "AVX2", "avx512 "}) {
        const EnvironmentScope chosen("TESS_SIMD", bad);
        const Outcome run = withFiles({});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "\nP:\nG:");
        EXPECT_EQ(run.err, std::string("tessbatch: error: invalid value '") + bad +
                               "' for TESS_SIMD: expected plain, avx2 or avx512\n");
        EXPECT_TRUE(folderEntries(work.path / "output").empty()) << bad;
    }
}

// A bad TESS_THREADS ends the run before anything is read or written; an
// explicit --threads overrides it.
TEST(TessbatchOptions, BadThreadEnvironment) {
    const Work work;
    const EnvironmentScope bad("TESS_THREADS", "many");
    const Outcome run = work.run({});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "tessbatch: error: invalid value 'many' for TESS_THREADS: expected a number of "
              "threads, 1 or more\n");
    EXPECT_TRUE(folderEntries(work.path / "output").empty());
    EXPECT_EQ(work.run({"-j", "2"}).status, 0);
}

// --help names every option and its default; --version the build's version.
TEST(TessbatchOptions, HelpAndVersion) {
    const Work work;
    const Outcome help = work.run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: tessbatch [OPTION]...\n", 0), 0u);
    for (const char* text : {"-d, --dir DIR",       "(default\n                       lala/)",
                             "-n, --files N",       "(default 20)",
                             "-r, --rank R",        "(default 50)",
                             "-m, --memory SIZE",   "(default 14)",
                             "-g, --gamma G",       "(default 0.5)",
                             "-t, --tolerance T",   "(default 0)",
                             "-o, --output DIR",    "(default\n                       output)",
                             "-f, --format FORMAT", "npy:",
                             "-q, --quiet",         "-j, --threads N",
                             "-h, --help",          "    --version",
                             "Exit status:"})
        EXPECT_TRUE(contains(help.out, text)) << text;
    EXPECT_EQ(work.run({"-h"}).out, help.out);
    EXPECT_EQ(work.run({"-r", "5", "-h", "--bad"}).out, help.out);  // help ends the reading

    const Outcome version = work.run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("tessbatch ") + TESS_PROJECT_VERSION +
                               "\ninstruction-set path: " + activeSimdPathName() + "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_TRUE(folderEntries(work.path / "output").empty());
}

// --gamma auto prints the gamma it chose in a form that reads back as the
// same float: the run equals one with that value given.
TEST(TessbatchOptions, GammaAutoShowsTheGammaItUses) {
    const Work work;
    const Outcome run = work.run({"--gamma", "auto"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string before = "total point : 14\ndone\n\nchoosing gamma...\ngamma : ";
    const size_t at = run.err.find(before);
    ASSERT_NE(at, std::string::npos) << run.err;
    const size_t from = at + before.size();
    const std::string value = run.err.substr(from, run.err.find('\n', from) - from);
    EXPECT_TRUE(contains(run.err, "gamma : " + value + "\ndone\n\ncomputing ICD...\n"));
    const float gamma = std::stof(value);
    const EngineRun reference = engine(5, 50, gamma, 0.0f);
    expectTextResults(work, reference, "auto");
    EXPECT_FALSE(contains(run.err, "warning"));

    const Outcome given = work.run({"-g", value});
    ASSERT_EQ(given.status, 0) << given.err;
    expectTextResults(work, reference, "gamma " + value);
    EXPECT_FALSE(contains(given.err, "choosing gamma"));
}

// --progress and --report change the error stream only: the iteration
// lines give way to the progress line (none in a run this short, off a
// terminal), and the reached rank closes it. --report also writes its file.
TEST(TessbatchOptions, ProgressAndReportCloseWithTheReachedRank) {
    const Work work;
    const Outcome plain = work.run({});
    const std::string P = work.file("output/P_20");
    const std::string G = work.file("output/G_20");
    const std::string reached = "reached rank : 14 | residual trace = 0 | trace / n = 0\n";
    struct Case {
        Args args;
        std::string err;
    };
    for (const Case& c :
         {Case{{"-r", "3", "--progress"}, ""},
          Case{{"--progress"}, withoutIterationLines(plain.err) + reached},
          Case{{"--report", "run.json"}, plain.err + reached},
          Case{{"--report=run.json", "-q"}, withoutIterationLines(plain.err) + reached}}) {
        const std::string name = ::testing::PrintToString(c.args);
        fs::remove(work.path / "run.json");
        const Outcome run = work.run(c.args);
        EXPECT_EQ(run.status, 0) << name << run.err;
        EXPECT_EQ(run.out, plain.out) << name;
        if (c.err.empty()) {  // an early end: the rank and trace it reached
            EXPECT_EQ(run.err.substr(run.err.rfind("done\n") + 5, 32),
                      "reached rank : 3 | residual trac")
                << name << run.err;
            continue;
        }
        EXPECT_EQ(run.err, c.err) << name;
        EXPECT_EQ(work.file("output/P_20"), P) << name;
        EXPECT_EQ(work.file("output/G_20"), G) << name;
        EXPECT_EQ(fs::exists(work.path / "run.json"), c.args[0].rfind("--report", 0) == 0) << name;
    }
    const std::string report = work.file("run.json");
    for (const char* field : {"\"n\": 14,", "\"M\": 6,", "\"K\": 14,", "\"reached_rank\": 14,",
                              "\"name\": \"P_20\"", "\"name\": \"G_20\""})
        EXPECT_TRUE(contains(report, field)) << field << "\n" << report;

    const Outcome missing = work.run({"--report", "nowhere/run.json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err,
                         "tessbatch: error: cannot write result file "
                         "'nowhere/run.json': No such file or directory\n"))
        << missing.err;
    EXPECT_EQ(work.file("output/G_20"), G);  // the results come first
}

// A given gamma that leaves above 90 % of the trace ends with a warning
// naming --gamma auto; auto, or a factor that does better, ends without.
TEST(TessbatchOptions, WarningWhenTheGivenGammaLeavesMostOfTheTrace) {
    const Work work;
    const Outcome large = work.run({"-g", "1000", "-r", "1"});
    EXPECT_EQ(large.status, 0);
    const std::string warning =
        "warning: the residual trace left is 92.9 % of n (13 of 14): gamma 1000 is "
        "probably too large for the data; --gamma auto chooses one from the points\n";
    ASSERT_GE(large.err.size(), warning.size());
    EXPECT_EQ(large.err.substr(large.err.size() - warning.size()), warning);
    for (const Args& args : {Args{"-g", "1000", "-r", "2"}, Args{"-g", "auto", "-r", "1"},
                             Args{"-g", "1000", "-r", "0"}}) {
        const Outcome run = work.run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(contains(run.err, "warning")) << ::testing::PrintToString(args) << run.err;
    }
}

}  // namespace
}  // namespace tess::test
