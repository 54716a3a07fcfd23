// tessbatch against what loses data or fails silently: a full disk, a
// signal, a second run, unreadable and malformed files, a failed standard
// output, too many files, too little memory. Each case checks what must
// hold: the earlier P and G byte for byte (or both new), no temporary file
// left, the message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>

#include "process_run.h"
#include "temp_dir.h"

namespace tess::test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const std::string kOldP = "earlier P ";
const std::string kOldG = "earlier G ";

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using Files = std::vector<std::pair<std::string, std::string>>;

// The contents of P and G.
struct Pair {
    std::string P, G;
};

// Three files of four values, seven points.
const Files kFiles = {
    {"img001_sift_data", "1 0 2 5\n3 3 0 1\n"},
    {"img002_sift_data", "0 4 4 0\n2 2 2 2\n7 0 0 1\n"},
    {"img003_sift_data", "5 1 0 0\n0 0 9 1\n"},
};

// A working folder with lala/ holding files and output/ the earlier results.
struct Work {
    TempDir scratch;
    fs::path path = scratch.path() / "work";
    explicit Work(const Files& files = kFiles) {
        fs::create_directories(path / "lala");
        for (const auto& [name, text] : files) writeFile(path / "lala" / name, text);
        fs::create_directories(path / "output");
        writeFile(path / "output/P_20", kOldP);
        writeFile(path / "output/G_20", kOldG);
    }
    std::string file(const std::string& name) const { return readFile(path / name); }
    Outcome run(const Args& args, const RunOptions& options = {}) const {
        return runTessbatch(args, path, options);
    }
    // The earlier results as they were, and nothing else in output/.
    void expectEarlierResults(const std::string& label) const {
        EXPECT_EQ(file("output/P_20"), kOldP) << label;
        EXPECT_EQ(file("output/G_20"), kOldG) << label;
        EXPECT_EQ(folderEntries(path / "output"), (Args{"G_20", "P_20"})) << label;
    }
};

// The last line of standard error.
std::string lastLine(const std::string& err) {
    const size_t end = err.size() - (!err.empty() && err.back() == '\n');
    const size_t begin = err.rfind('\n', end == 0 ? 0 : end - 1);
    return err.substr(begin == std::string::npos ? 0 : begin + 1, end - begin - 1);
}

RunOptions withEnv(const std::string& setting) {
    RunOptions o;
    o.env = {setting};
    return o;
}
// The test build of tessbatch, with the test point setting.
RunOptions hookedWith(const std::vector<std::string>& settings) {
    RunOptions o;
    o.env = settings;
    o.hooked = true;
    return o;
}
RunOptions stdoutTo(const std::string& path) {
    RunOptions o;
    o.stdoutPath = path;
    return o;
}
RunOptions fileSizeLimit(long bytes) {
    RunOptions o;
    o.fileSize = bytes;
    return o;
}
RunOptions closedStdout() {
    RunOptions o;
    o.closedStdout = true;
    return o;
}

struct Fault {
    const char* name;
    std::function<void(const Work&)> setUp;  // may be empty
    Args args;
    RunOptions options;
    int status;
    std::string lastLine;  // the last line of standard error
};

TEST(TessbatchFaults, EachFaultLeavesTheEarlierResults) {
    const std::vector<Fault> faults = {
        {"SIGTERM while the temporary G exists",
         nullptr,
         {},
         hookedWith({"TESS_TEST_POINT=temporary:G_20"}),
         128 + SIGTERM,
         "tessbatch: stopped by signal 15; temporary files removed"},
        {"a folder in place of a descriptor file",
         [](const Work& w) {
             fs::remove(w.path / "lala/img002_sift_data");
             fs::create_directories(w.path / "lala/img002_sift_data");
         },
         {},
         {},
         1,
         "tessbatch: error: cannot open descriptor file 'lala/img002_sift_data': Is a directory"},
        {"a FIFO in place of a descriptor file",
         [](const Work& w) {
             fs::remove(w.path / "lala/img002_sift_data");
             mkfifo((w.path / "lala/img002_sift_data").c_str(), 0644);
         },
         {},
         {},
         1,
         "tessbatch: error: cannot open descriptor file 'lala/img002_sift_data': it is a FIFO, "
         "not a regular file"},
        {"a link to /dev/zero in place of a descriptor file",
         [](const Work& w) {
             fs::remove(w.path / "lala/img003_sift_data");
             fs::create_symlink("/dev/zero", w.path / "lala/img003_sift_data");
         },
         {},
         {},
         1,
         "tessbatch: error: cannot open descriptor file 'lala/img003_sift_data': it is a "
         "character device, not a regular file"},
        {"two names for file number 1",
         [](const Work& w) { writeFile(w.path / "lala/img1001_sift_data", "9 9 9 9\n"); },
         {},
         {},
         1,
         "tessbatch: error: descriptor files 'lala/img001_sift_data' and "
         "'lala/img1001_sift_data' have the same file number 1"},
        {"tabs between the values of the first line",
         [](const Work& w) { writeFile(w.path / "lala/img001_sift_data", "1\t0\t2\t5\n"); },
         {},
         {},
         1,
         "tessbatch: error: lala/img001_sift_data:1: white space other than spaces between the "
         "values ('\\x09'); the values of a line are separated by spaces only"},
        {"file 1 missing",
         [](const Work& w) { fs::remove(w.path / "lala/img001_sift_data"); },
         {},
         {},
         1,
         "tessbatch: error: no descriptor file number 1 in 'lala/': the feature size is read "
         "from the first line of file 1, which must hold a point"},
        {"file 1 empty",
         [](const Work& w) { writeFile(w.path / "lala/img001_sift_data", ""); },
         {},
         {},
         1,
         "tessbatch: error: lala/img001_sift_data: the file is empty; the feature size is read "
         "from the first line of file 1, which must hold a point"},
        {"file 1 begins with an empty line",
         [](const Work& w) { writeFile(w.path / "lala/img001_sift_data", "\n1 2 3 4\n"); },
         {},
         {},
         1,
         "tessbatch: error: lala/img001_sift_data:1: the line is empty; the feature size is "
         "read from the first line of file 1, which must hold a point"},
        {"a control byte in a bad line",
         [](const Work& w) {
             const char line[] = "0 4 \x1b[31m\xff\x00x 0\n";
             writeFile(w.path / "lala/img002_sift_data", std::string(line, sizeof line - 1));
         },
         {},
         {},
         1,
         "tessbatch: error: lala/img002_sift_data:1: value 3: '\\x1b[31m\\xff\\x00x' is not a "
         "number"},
        {"a long token",
         [](const Work& w) {
             writeFile(w.path / "lala/img003_sift_data", "1 2 3 " + std::string(60, 'q') + "\n");
         },
         {},
         {},
         1,
         "tessbatch: error: lala/img003_sift_data:1: value 4: '" + std::string(40, 'q') +
             "...' is not a number"},
        {"standard output to /dev/full",
         nullptr,
         {},
         stdoutTo("/dev/full"),
         1,
         "tessbatch: error: cannot write the path list to standard output: No space left on "
         "device"},
        {"standard output closed",
         nullptr,
         {},
         closedStdout(),
         1,
         "tessbatch: error: standard output is closed (the path list goes there)"},
        {"--files 1000",
         nullptr,
         {"--files", "1000"},
         {},
         2,
         "Try 'tessbatch --help' for more information."},
        {"a negative --gamma",
         nullptr,
         {"-g", "-0.5"},
         {},
         2,
         "Try 'tessbatch --help' for more information."},
        {"a write past the file size limit (ulimit -f)",
         nullptr,
         {"-q", "-r", "400"},
         fileSizeLimit(4096),
         1,
         "tessbatch: error: cannot write result file 'output/G_20': File too large"},
        {"--report into a missing folder",
         nullptr,
         {"-q", "--report", "nowhere/report.json"},
         {},
         1,
         "tessbatch: error: cannot write result file 'nowhere/report.json': No such file or "
         "directory"},
        {"control bytes in the descriptor folder's name",
         nullptr,
         {"-d", "x\x1b[2Jy/"},
         {},
         1,
         "tessbatch: error: cannot open descriptor directory 'x\\x1b[2Jy/': No such file or "
         "directory"},
        {"TESS_AVAILABLE_MEMORY empty",
         nullptr,
         {},
         withEnv("TESS_AVAILABLE_MEMORY="),
         1,
         "tessbatch: error: invalid value '' for TESS_AVAILABLE_MEMORY: expected a whole number "
         "of bytes"},
        {"TESS_AVAILABLE_MEMORY not a number",
         nullptr,
         {},
         withEnv("TESS_AVAILABLE_MEMORY=abc"),
         1,
         "tessbatch: error: invalid value 'abc' for TESS_AVAILABLE_MEMORY: expected a whole "
         "number of bytes"},
        {"TESS_AVAILABLE_MEMORY negative",
         nullptr,
         {},
         withEnv("TESS_AVAILABLE_MEMORY=-5"),
         1,
         "tessbatch: error: invalid value '-5' for TESS_AVAILABLE_MEMORY: expected a whole "
         "number of bytes"},
        {"less memory available than G needs",
         nullptr,
         {"-r", "50"},
         withEnv("TESS_AVAILABLE_MEMORY=2000"),
         1,
         "tessbatch: error: not enough memory for the factor G (350 doubles): 2800 bytes "
         "needed, 2000 available"},
    };
    for (const Fault& f : faults) {
        const Work work;
        if (f.setUp) f.setUp(work);
        const Outcome run = work.run(f.args, f.options);
        EXPECT_EQ(run.status, f.status) << f.name << "\n" << run.err;
        EXPECT_EQ(lastLine(run.err), f.lastLine) << f.name << "\n" << run.err;
        work.expectEarlierResults(f.name);
    }
}

// A dangling symbolic link where the output folder goes: what is there is named.
TEST(TessbatchFaults, DanglingLinkAsOutputFolder) {
    const Work work;
    fs::create_symlink("gone/away", work.path / "results");
    const Outcome run = work.run({"-q", "-o", "results"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lastLine(run.err),
              "tessbatch: error: cannot create output folder 'results': a dangling symbolic link "
              "to 'gone/away' is there");
    EXPECT_FALSE(fs::exists(work.path / "gone"));
}

// A budget above the memory available: the point cache is sized from what
// is available, with one warning naming both figures, and the results are
// the same bytes.
TEST(TessbatchFaults, PointCacheCappedAtTheMemoryAvailable) {
    const Work work;
    const Outcome plain = work.run({"-q", "-m", "1", "-r", "10"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const Pair expected = {work.file("output/P_20"), work.file("output/G_20")};
    EXPECT_TRUE(contains(plain.err, "total point : 7\n"));
    const Outcome capped =
        work.run({"-q", "-m", "1", "-r", "10"}, withEnv("TESS_AVAILABLE_MEMORY=700"));
    ASSERT_EQ(capped.status, 0) << capped.err;
    EXPECT_TRUE(contains(capped.err,
                         "warning: the memory budget of 1000000000 bytes is more than the 700 "
                         "bytes available; the point cache is sized from what is available\n"
                         "total point : 3\n"))
        << capped.err;
    EXPECT_EQ(work.file("output/P_20"), expected.P);
    EXPECT_EQ(work.file("output/G_20"), expected.G);
}

// The bad command lines say what is wrong before the hint.
TEST(TessbatchFaults, CommandLineLimits) {
    const Work work;
    EXPECT_TRUE(contains(work.run({"-n", "1000"}).err,
                         "tessbatch: invalid value '1000' for --files: expected a whole number "
                         "from 1 to 999\n"));
    EXPECT_TRUE(
        contains(work.run({"-g", "-1"}).err,
                 "tessbatch: invalid value '-1' for --gamma: gamma must not be negative\n"));
    const Outcome most = work.run({"-n", "999", "-q"});
    EXPECT_EQ(most.status, 0) << most.err;
    EXPECT_EQ(most.out.size(), std::string("lala/img001_sift_data\n").size() * 3 + 996);
}

// More files than file descriptors: the soft limit is raised to the hard
// one at start; beyond the hard one, the file that cannot be opened is named.
TEST(TessbatchFaults, OpenFileLimits) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' own checks need descriptors beyond so tight a limit";
#endif
    Files many;
    for (int i = 1; i <= 40; ++i) {
        const std::string number = std::to_string(i);
        many.push_back({"img" + std::string(3 - number.size(), '0') + number + "_sift_data",
                        std::to_string(i) + " 1 2\n"});
    }
    const Work work(many);
    RunOptions raised;
    raised.openFiles = 64;
    raised.openFilesSoft = 16;
    const Outcome fine = work.run({"-n", "40", "-q"}, raised);
    EXPECT_EQ(fine.status, 0) << fine.err;
    const std::string P = work.file("output/P_40"), G = work.file("output/G_40");
    RunOptions tight;
    tight.openFiles = 16;
    const Outcome run = work.run({"-n", "40", "-q"}, tight);
    EXPECT_EQ(run.status, 1);
    const std::string line = lastLine(run.err);
    EXPECT_EQ(line.rfind("tessbatch: error: cannot open descriptor file 'lala/img0", 0), 0u)
        << line;
    EXPECT_TRUE(contains(line, "_sift_data': Too many open files")) << line;
    EXPECT_EQ(work.file("output/P_40"), P);
    EXPECT_EQ(work.file("output/G_40"), G);
    EXPECT_EQ(folderEntries(work.path / "output"), (Args{"G_20", "G_40", "P_20", "P_40"}));
}

// A descriptor file without read permission, read by an unprivileged user.
TEST(TessbatchFaults, UnreadableFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run tessbatch as the user nobody";
    const int nobody = 65534;
    const Work work;
    // A copy of the program inside the scratch folder: the build tree may lie
    // in a folder that the user nobody cannot enter.
    const fs::path program = work.scratch.path() / "tessbatch";
    fs::copy_file(tessbatchPath(), program);
    fs::permissions(work.scratch.path(), fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(work.scratch.path()))
        if (chown(entry.path().c_str(), nobody, nobody) != 0) GTEST_SKIP() << "cannot chown";
    fs::permissions(work.path / "lala/img002_sift_data", fs::perms::none);
    RunOptions asNobody;
    asNobody.user = nobody;
    const Outcome run = runProgram(program.string(), {}, work.path, asNobody);
    if (run.status == 126) GTEST_SKIP() << "cannot switch to the user nobody";
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(lastLine(run.err),
              "tessbatch: error: cannot open descriptor file 'lala/img002_sift_data': "
              "Permission denied");
    work.expectEarlierResults("unreadable");
}

// A full disk while G is written: a 64 KB file system for the results.
TEST(TessbatchFaults, DiskFullWhileGIsWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const Work work;
    const fs::path output = work.path / "output";
    fs::remove_all(output);
    fs::create_directories(output);
    if (mount("tmpfs", output.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        fs::path at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{output};
    writeFile(output / "P_20", kOldP);
    writeFile(output / "G_20", kOldG);
    // 7 x 6000 values of G take at least 84 KB as text.
    const Outcome run = work.run({"-r", "6000", "-q"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(lastLine(run.err),
              "tessbatch: error: cannot write result file 'output/G_20': No space left on device");
    work.expectEarlierResults("disk full");
}

// A second run on the same results fails at once while the first holds them;
// the first then completes.
TEST(TessbatchFaults, TwoConcurrentRuns) {
    const Work work;
    RunOptions stopAtG;
    stopAtG.env = {"TESS_TEST_POINT=temporary:G_20", "TESS_TEST_SIGNAL=19"};
    StartedProgram first(hookedTessbatchPath(), {"-q"}, work.path, stopAtG);
    ASSERT_TRUE(first.waitStopped());
    const Outcome second = work.run({"-q"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err,
              "tessbatch: error: another run is writing 'output/P_20' (lock file "
              "'output/P_20.lock' is held)\n");
    EXPECT_EQ(work.file("output/P_20"), kOldP);
    kill(first.pid(), SIGCONT);
    const Outcome done = first.finish();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_NE(work.file("output/P_20"), kOldP);
    EXPECT_NE(work.file("output/G_20"), kOldG);
    EXPECT_EQ(folderEntries(work.path / "output"), (Args{"G_20", "P_20"}));
}

// Temporaries of runs killed outright are removed by the next run on the
// same results; other files, and those of live processes, stay.
TEST(TessbatchFaults, OrphanedTemporariesAreRemoved) {
    const Work work;
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    const std::string alive = std::to_string(getpid());
    const Args kept = {"G_20.tmp" + alive + ".0", "G_20.tmpx.0", "P_21.tmp" + dead + ".0",
                       "notes.tmp" + dead + ".0"};
    for (const std::string& name : kept) writeFile(work.path / "output" / name, "x");
    writeFile(work.path / "output" / ("G_20.tmp" + dead + ".0"), "orphan");
    writeFile(work.path / "output" / ("P_20.tmp" + dead + ".3"), "orphan");

    const Outcome run = work.run({"-q"});
    EXPECT_EQ(run.status, 0) << run.err;
    Args expected = kept;
    expected.insert(expected.end(), {"G_20", "P_20"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderEntries(work.path / "output"), expected);
}

// A writer that follows every value with a space: its lines hold one value
// fewer than the first line's feature size, read as a last value of 0.
TEST(TessbatchFaults, LinesThatEndWithASpace) {
    const Work spaced(
        Files{{"img001_sift_data", "1 0 2 \n3 3 0 \n"}, {"img002_sift_data", "0 4 4 \n"}});
    const Work zeros(
        {{"img001_sift_data", "1 0 2 0\n3 3 0 0\n"}, {"img002_sift_data", "0 4 4 0\n"}});
    const Outcome a = spaced.run({"-q"});
    const Outcome b = zeros.run({"-q"});
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_TRUE(contains(a.err, "size of a feature : 4\n"));
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(spaced.file("output/P_20"), zeros.file("output/P_20"));
    EXPECT_EQ(spaced.file("output/G_20"), zeros.file("output/G_20"));
    // Two values fewer is refused as before.
    const Work shorter(Files{{"img001_sift_data", "1 0 2 \n3 3\n"}});
    const Outcome c = shorter.run({"-q"});
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(lastLine(c.err),
              "tessbatch: error: lala/img001_sift_data:2: the line holds 2 numbers, 4 expected");
    shorter.expectEarlierResults("two values fewer");
}

// NaN in the factor (a negative tolerance runs on past a point equal to
// an earlier one): the files are written and a warning line counts the
// values, status 0.
TEST(TessbatchFaults, NonFiniteValuesAreReported) {
    const Work work(Files{{"img001_sift_data", "1 0 2 5\n1 0 2 5\n"},
                          {"img002_sift_data", "1 0 2 5\n2 2 2 2\n"}});
    const Outcome run = work.run({"-q", "-t", "-1", "-r", "4"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream values(work.file("output/G_20"));
    int64_t count = 0, first = -1, index = 0;
    for (std::string v; values >> v; ++index) {
        if (v.find("nan") == std::string::npos && v.find("inf") == std::string::npos) continue;
        if (count++ == 0) first = index;
    }
    ASSERT_GT(count, 0) << "the case no longer makes NaN";
    EXPECT_EQ(lastLine(run.err), "warning: the factor G holds " + std::to_string(count) +
                                     " values that are NaN or infinite; the first is at row " +
                                     std::to_string(first % 4 + 1) + ", column " +
                                     std::to_string(first / 4 + 1));
    // With the default tolerance, no such line.
    EXPECT_FALSE(contains(work.run({"-q", "-r", "4"}).err, "NaN"));
}

// G above the budget: the warning gives both figures.
TEST(TessbatchFaults, FactorAboveTheBudget) {
    const Work work;
    const Outcome run = work.run({"-q", "-m", "1K", "-r", "50"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err,
                         "warning: the factor G alone needs 2800 bytes, more than the memory "
                         "budget of 1000 bytes\n"))
        << run.err;
}

// The publication of P and G against signals and kills at its worst
// instants: between the two renames, with threads running.

// Eight files of 150 points of 16 values: enough work for four threads.
Files largerFolder() {
    Files files;
    uint32_t state = 12345;
    for (int f = 1; f <= 8; ++f) {
        std::string text;
        for (int line = 0; line < 150; ++line) {
            for (int v = 0; v < 16; ++v) {
                state = state * 1103515245u + 12345u;
                text += std::to_string(state >> 27) + (v < 15 ? " " : "\n");
            }
        }
        files.push_back({"img00" + std::to_string(f) + "_sift_data", text});
    }
    return files;
}

const Args kThreaded = {"-q", "-j", "4", "-r", "30"};

// The results of an uninterrupted run, and the state of a folder after one
// that was stopped: which pair it holds.
Pair resultsOf(const Work& w) {
    return {w.file("output/P_20"), w.file("output/G_20")};
}
void resetEarlier(const Work& w) {
    for (const auto& entry : fs::directory_iterator(w.path / "output")) fs::remove(entry.path());
    writeFile(w.path / "output/P_20", kOldP);
    writeFile(w.path / "output/G_20", kOldG);
}
// "old", "new" or "mixed" for the pair on disk.
std::string pairState(const Work& w, const Pair& fresh) {
    const Pair now = resultsOf(w);
    if (now.P == kOldP && now.G == kOldG) return "old";
    if (now.P == fresh.P && now.G == fresh.G) return "new";
    return "mixed";
}

// True while pid has not ended (it is not reaped).
bool running(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Starts tessbatch and sends it signal the moment `ready` holds (polled as
// fast as it can be), then after `delayMicros` more; returns how it ended.
Outcome signalWhen(const Work& w, const Args& args, int signal, const std::function<bool()>& ready,
                   long delayMicros = 0) {
    StartedProgram run(tessbatchPath(), args, w.path);
    while (running(run.pid()) && !ready()) {
    }
    if (delayMicros > 0) usleep(static_cast<useconds_t>(delayMicros));
    kill(run.pid(), signal);
    return run.finish();
}

// The next run on the folder: it claims the result names (and so completes
// an interrupted publication) and then fails on a missing descriptor folder,
// so that what it leaves is the completed publication alone.
Outcome claimOnly(const Work& w) {
    return w.run({"-q", "-d", "missing/"});
}

// A stop signal the moment P's inode changes, with four threads: sent to
// the process, it reaches one of the idle threads (the renaming thread
// holds it back) and must wait for the second rename. At the test point
// after P's rename the renaming thread waits a fifth of a second for it;
// then the same again with the signal sent by this test as soon as P's
// inode is seen to change.
TEST(TessbatchPublication, StopSignalBetweenTheRenamesWaitsForTheSecond) {
    const Work work(largerFolder());
    ASSERT_EQ(work.run(kThreaded).status, 0);
    const Pair fresh = resultsOf(work);
    for (const int signal : {SIGTERM, SIGINT}) {
        resetEarlier(work);
        const Outcome run =
            work.run(kThreaded, hookedWith({"TESS_TEST_POINT=renamed:P_20",
                                            "TESS_TEST_SIGNAL=" + std::to_string(signal),
                                            "TESS_TEST_SIGNAL_PROCESS=1"}));
        const std::string label = "signal " + std::to_string(signal) + "\n" + run.err;
        EXPECT_EQ(run.status, 128 + signal) << label;
        EXPECT_EQ(pairState(work, fresh), "new") << label;
        EXPECT_EQ(folderEntries(work.path / "output"), (Args{"G_20", "P_20"})) << label;
        for (int attempt = 0; attempt < 10; ++attempt) {
            resetEarlier(work);
            const ino_t before = inodeOf(work.path / "output/P_20");
            const Outcome polled = signalWhen(work, kThreaded, signal, [&] {
                return inodeOf(work.path / "output/P_20") != before;
            });
            const std::string at = label + "attempt " + std::to_string(attempt) + "\n" + polled.err;
            EXPECT_EQ(pairState(work, fresh), "new") << at;
            EXPECT_EQ(folderEntries(work.path / "output"), (Args{"G_20", "P_20"})) << at;
        }
    }
}

// SIGKILL between the renames (at the test point after P's): the next run
// completes the publication from the intent record and says so; with G's
// temporary gone, it says that G is stale; a run on other result names in
// the same folder completes it as well.
TEST(TessbatchPublication, KillBetweenTheRenamesIsCompletedByTheNextRun) {
    const Work work;
    ASSERT_EQ(work.run({"-q"}).status, 0);
    const Pair fresh = resultsOf(work);
    const RunOptions killAfterP =
        hookedWith({"TESS_TEST_POINT=renamed:P_20", "TESS_TEST_SIGNAL=9"});

    resetEarlier(work);
    EXPECT_EQ(work.run({"-q"}, killAfterP).status, -1);
    EXPECT_EQ(pairState(work, fresh), "mixed");
    EXPECT_TRUE(fs::exists(work.path / "output/P_20.intent"));
    std::string temporaryG;
    for (const std::string& name : folderEntries(work.path / "output"))
        if (name.rfind("G_20.tmp", 0) == 0) temporaryG = name;
    ASSERT_FALSE(temporaryG.empty());
    const Outcome next = claimOnly(work);
    EXPECT_EQ(next.err.substr(0, next.err.find('\n')),
              "tessbatch: completed an interrupted publication: renamed 'output/" + temporaryG +
                  "' to 'output/G_20'");
    EXPECT_EQ(pairState(work, fresh), "new");
    EXPECT_EQ(folderEntries(work.path / "output"), (Args{"G_20", "P_20"}));

    // A later run finds nothing more to do.
    EXPECT_EQ(claimOnly(work).err.find("publication"), std::string::npos);

    resetEarlier(work);
    EXPECT_EQ(work.run({"-q"}, killAfterP).status, -1);
    for (const std::string& name : folderEntries(work.path / "output"))
        if (name.rfind("G_20.tmp", 0) == 0) fs::remove(work.path / "output" / name);
    const Outcome stale = claimOnly(work);
    EXPECT_EQ(stale.err.substr(0, stale.err.find('\n')),
              "tessbatch: 'output/G_20' is stale: an interrupted publication replaced "
              "'output/P_20' but the new file is lost; removed the record "
              "'output/P_20.intent'");
    EXPECT_EQ(folderEntries(work.path / "output"), (Args{"G_20", "P_20"}));

    // A run on other result names in the folder (P_2, G_2) completes it too.
    resetEarlier(work);
    EXPECT_EQ(work.run({"-q"}, killAfterP).status, -1);
    const Outcome other = work.run({"-q", "-n", "2", "-d", "missing/"});
    EXPECT_EQ(other.err.rfind(
                  "tessbatch: completed an interrupted publication: renamed 'output/G_20.tmp", 0),
              0u)
        << other.err;
    EXPECT_EQ(pairState(work, fresh), "new");
    EXPECT_EQ(folderEntries(work.path / "output"), (Args{"G_20", "P_20"}));
}

// 100 SIGKILLs: 50 at random instants of a whole run, 50 aimed at the
// publication (25 once the intent record appears, after a random delay of
// up to half a millisecond, 25 the moment P's inode changes), four threads.
// After the next run the folder holds the earlier pair or the new one,
// nothing else, every time.
TEST(TessbatchPublication, KillsAtRandomInstantsLeaveAMatchingPair) {
    const Work work(largerFolder());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(work.run(kThreaded).status, 0);
    const long runMicros = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count());
    const Pair fresh = resultsOf(work);
    std::mt19937 random(20240601);
    const fs::path record = work.path / "output/P_20.intent";
    int mixedLeft = 0;
    for (int kill = 0; kill < 100; ++kill) {
        resetEarlier(work);
        const ino_t before = inodeOf(work.path / "output/P_20");
        std::function<bool()> ready = [] { return true; };
        long delay = 0;
        if (kill < 50) {
            delay = std::uniform_int_distribution<long>(0, runMicros)(random);
        } else if (kill < 75) {
            ready = [&] { return fs::exists(record); };
            delay = std::uniform_int_distribution<long>(0, 500)(random);
        } else {
            ready = [&] { return inodeOf(work.path / "output/P_20") != before; };
        }
        signalWhen(work, kThreaded, SIGKILL, ready, delay);
        if (pairState(work, fresh) == "mixed") ++mixedLeft;
        const Outcome next = claimOnly(work);
        const std::string label = "kill " + std::to_string(kill) + "\n" + next.err;
        EXPECT_NE(pairState(work, fresh), "mixed") << label;
        EXPECT_EQ(folderEntries(work.path / "output"), (Args{"G_20", "P_20"})) << label;
    }
    // How often a kill landed between the renames (for the log only).
    std::cout << "kills that left a mixed pair for the next run: " << mixedLeft << "\n";
}

}  // namespace
}  // namespace tess::test
