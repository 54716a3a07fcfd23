/*
 * Opens descriptor text files, counts their lines and derives the feature size, the number of
 * values a line is taken to hold. openFiles gives a list of streams that stay open; countLines
 * reads each to its end and rewinds it, and checkFeatureLine, which needs those counts, then
 * examines the first line of the first file. A missing file stays in the list as a failed stream,
 * which keeps positions aligned with the paths, while other faults become DescriptorFileError.
 * Counting is spread over a thread team, and its results are reported only after the team has
 * finished.
 */
#include "descriptor_files.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <numeric>
#include <system_error>

#include "descriptor_errors.h"

#include "first_error.h"
#include "line_scanner.h"
#include "printable_text.h"
#include "thread_count.h"
#include "thread_team.h"

namespace tess {

void rewindStream(std::istream& in) {
    // The state must be cleared first, since seekg does nothing on a stream that is still failed.
    in.clear();
    in.seekg(0, std::ios::beg);
}

StreamList openFiles(std::vector<std::string> paths, LineSink& lines) {
    raiseOpenFileLimit();
    StreamList streams;
    streams.reserve(paths.size());
    for (std::string& path : paths) {
        // Reported before the path is moved from, and before an open that may throw, so the last
        // path written is the one at fault.
        lines.line(LineStream::Err, path);
        auto file = std::make_shared<DescriptorFile>();
        file->path = std::move(path);
        openDescriptorFile(*file);
        streams.push_back(std::move(file));
    }
    return streams;
}

namespace {

DescriptorFileError fileFaultError(const DescriptorFile& file, const char* what, int err) {
    return DescriptorFileError(file.path, 0,
                               std::string("cannot ") + what + " descriptor file '" + file.path +
                                   "': " + std::generic_category().message(err));
}

[[noreturn]] void fileFault(const DescriptorFile& file, const char* what, int err) {
    throw fileFaultError(file, what, err);
}

// Looked at before the open: a FIFO would block it, a device never end.
[[noreturn]] void notRegular(const DescriptorFile& file, mode_t mode) {
    // A folder gets the system's reason for EISDIR; the kinds below are described in words
    // instead.
    if (S_ISDIR(mode)) fileFault(file, "open", EISDIR);
    const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "not a regular file";
    throw DescriptorFileError(
        file.path, 0,
        "cannot open descriptor file '" + file.path + "': it is " + kind + ", not a regular file");
}

}  // namespace

void openDescriptorFile(DescriptorFile& file) {
    if (file.path.empty()) {
        file.in.setstate(std::ios::failbit);
        return;
    }
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted. When stat itself
    // fails, the open below is left to meet the error and set errno.
    if (::stat(file.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) notRegular(file, st.st_mode);
    // Cleared so that a value left by an earlier call is not taken for the reason of this open.
    errno = 0;
    file.in.open(file.path, std::ios::in | std::ios::binary);
    // A file gone since the listing counts as missing, as a number without
    // a file does.
    if (!file.in.is_open() && errno != ENOENT) fileFault(file, "open", errno != 0 ? errno : EIO);
}

void raiseOpenFileLimit() {
    rlimit limit{};
    // Nothing to do when the soft limit already equals the hard one, the highest value a process
    // may give itself without privileges.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// errno must still be that of the failed read, so this has to be called before any other call that
// may change it.
DescriptorFileError readError(const DescriptorFile& file) {
    return fileFaultError(file, "read", errno != 0 ? errno : EIO);
}

void checkReadError(const DescriptorFile& file) {
    // Reaching the end of a file sets only eofbit and failbit, so neither a normal end nor a
    // stream that never opened throws here.
    if (file.in.bad()) throw readError(file);
}

void checkSeparators(const std::string& path, std::string_view line) {
    constexpr std::string_view kOther = "\t\v\f\r";
    // Only the stretch from the first value to the last is searched, so the carriage return of a
    // line "1 2 3\r" passes, while the tab in "1\t2 3" is found at offset 1. The offset counts
    // from first, which is why the message adds the two.
    const size_t first = line.find_first_not_of(" \t\v\f\r");
    if (first == std::string_view::npos) return;
    const size_t last = line.find_last_not_of(" \t\v\f\r");
    const size_t at = line.substr(first, last - first).find_first_of(kOther);
    if (at == std::string_view::npos) return;
    throw DescriptorFileError(path, 1,
                              path + ":1: white space other than spaces between the values ('" +
                                  printable(line.substr(first + at, 1)) +
                                  "'); the values of a line are separated by spaces only");
}

void checkFeatureLine(StreamList& streams, const std::vector<int32_t>& lineCounts,
                      const std::string& dir) {
    // The int64_t start value makes the sum 64-bit, so many large int32 counts cannot overflow it.
    if (streams.empty() || std::accumulate(lineCounts.begin(), lineCounts.end(), int64_t{0}) == 0)
        return;
    constexpr const char* kRule =
        "the feature size is read from the first line of file 1, which must hold a point";
    DescriptorFile& first = *streams[0];
    if (first.path.empty() || !first.in.is_open())
        throw DescriptorFileError(dir, 0, "no descriptor file number 1 in '" + dir + "': " + kRule);
    if (lineCounts[0] == 0)
        throw DescriptorFileError(first.path, 1, first.path + ": the file is empty; " + kRule);
    std::string line;
    rewindStream(first.in);
    std::getline(first.in, line);
    rewindStream(first.in);
    if (line.empty())
        throw DescriptorFileError(first.path, 1, first.path + ":1: the line is empty; " + kRule);
    checkSeparators(first.path, line);
    // For "1 2 3 " featureSizeOf gives 4 although the line holds 3 values. The size applies to all
    // files, so every stream gets the flag.
    if (line.back() != ' ') return;
    for (const auto& file : streams) file->lastValueOptional = true;
}

int32_t featureSizeOf(std::string_view line) {
    int32_t size = 1;
    // Counts the places where a value ends before a space, so a run of spaces counts once: "1 2 3"
    // gives 3 and "1  2" gives 2. Testing k + 1 < size() rather than k < size() - 1 keeps an empty
    // line, which gives 1, from wrapping below zero.
    for (std::size_t k = 0; k + 1 < line.size(); ++k) {
        if (line[k] != ' ' && line[k + 1] == ' ') ++size;
    }
    return size;
}

int32_t countStreamLines(std::istream& in, std::string& line, int32_t* featureSize) {
    int32_t count = 0;
    if (std::getline(in, line)) {
        ++count;
    } else {
        line.clear();  // a failed read leaves the buffer as it was
    }
    // Taken before the loop, which overwrites line.
    if (featureSize) *featureSize = featureSizeOf(line);
    while (std::getline(in, line)) ++count;
    return count;
}

namespace {

// countStreamLines from the start of in, through large reads.
int32_t countFileLines(std::istream& in, int32_t* featureSize) {
    LineScanner scanner;
    scanner.start(in);
    std::string_view line;
    int32_t count = 0;
    if (scanner.next(line)) {
        ++count;
    } else {
        line = std::string_view();
    }
    if (featureSize) *featureSize = featureSizeOf(line);
    while (scanner.next(line)) ++count;
    return count;
}

}  // namespace

LineCountShare countLineShare(StreamList& streams, int32_t share, int32_t shares) {
    LineCountShare s;
    s.counts.assign(streams.size(), 0);
    const int64_t files = static_cast<int64_t>(streams.size());
    // The number of files in share, share + shares and so on, rounded up: of 10 files in 4 shares,
    // share 1 has (10 - 1 + 3) / 4 = 3, files 1, 5 and 9. A share beyond the last file has none.
    const int64_t mine = files > share ? (files - share + shares - 1) / shares : 0;
    const int threads = teamSize(mine, 1);
    FirstError errors(threads);
    runTeam(threads, [&](const ThreadTeam& team) {
        team.forEachDynamic(mine, [&](int64_t j) {
            const int64_t i = share + j * shares;
            DescriptorFile& file = *streams[static_cast<size_t>(i)];
            try {
                // Each file belongs to one task, so the threads write different elements of counts
                // without a lock, and featureSize is written only by the task of file 0.
                s.counts[static_cast<size_t>(i)] =
                    countFileLines(file.in, i == 0 ? &s.featureSize : nullptr);
                checkReadError(file);
            } catch (...) {  // a read error, or no memory for the read buffer
                // Recorded under the list index i, so that firstPlace is a position in streams and
                // not within the share.
                errors.record(team.index(), i, std::current_exception());
            }
            // Outside the try, so a stream whose reading failed is rewound too.
            rewindStream(file.in);
        });
    });
    if (errors.any()) {
        s.failedFile = errors.firstPlace();
        // Throwing and catching turns the recorded error into an exception_ptr, which lets the
        // caller choose when to raise it.
        try {
            errors.rethrowFirst();
        } catch (...) {
            s.failure = std::current_exception();
        }
    }
    return s;
}

std::vector<int32_t> countLines(StreamList& streams, int32_t& featureSize, LineSink& lines) {
    // Share 0 of 1 is the whole list.
    LineCountShare all = countLineShare(streams, 0, 1);
    if (!streams.empty()) featureSize = all.featureSize;
    // The lines of the files before the first that failed, as counting them
    // one after the other writes them before it stops.
    const int64_t files = static_cast<int64_t>(streams.size());
    for (int64_t i = 0; i < files && (all.failedFile < 0 || i < all.failedFile); ++i)
        lines.line(LineStream::Err,
                   lineCountText(static_cast<size_t>(i), all.counts[static_cast<size_t>(i)]));
    // Raised only after the lines of the files before the failed one are out; the feature size
    // line is then not written.
    if (all.failure) std::rethrow_exception(all.failure);
    lines.line(LineStream::Err, featureSizeText(featureSize));
    // counts is a member of a local, which a plain return would copy.
    return std::move(all.counts);
}

// file is the position in the list, from 0, whereas the messages of checkFeatureLine call
// streams[0] file 1.
std::string lineCountText(std::size_t file, int32_t count) {
    return "file " + std::to_string(file) + " has " + std::to_string(count) + " lines";
}

std::string featureSizeText(int32_t featureSize) {
    return "size of a feature : " + std::to_string(featureSize);
}

}  // namespace tess
