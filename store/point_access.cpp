#include "point_access.h"

#include <algorithm>
#include <atomic>
#include <istream>
#include <stdexcept>

#include "binary_streams.h"
#include "byte_values.h"
#include "descriptor_errors.h"
#include "first_error.h"
#include "format_line.h"
#include "line_scanner.h"
#include "thread_count.h"
#include "thread_team.h"

namespace tess {
namespace {

[[noreturn]] void throwShortFile(const DescriptorFile& file, int64_t delivered, int32_t counted) {
    throw linesEndError(file, delivered, counted);
}

}  // namespace

DescriptorFileError shortFileError(const DescriptorFile& file, int64_t delivered, int32_t counted) {
    return DescriptorFileError(file.path, delivered + 1,
                               file.path + ": the file delivers only " + std::to_string(delivered) +
                                   " lines but was counted with " + std::to_string(counted) +
                                   " (changed after counting?)");
}

DescriptorFileError linesEndError(const DescriptorFile& file, int64_t delivered, int32_t counted) {
    return file.in.bad() ? readError(file) : shortFileError(file, delivered, counted);
}

void parseFileLine(const DescriptorFile& file, int64_t lineNumber, std::string_view line,
                   double* point, int32_t M) {
    try {
        if (file.lastValueOptional)
            formatLineLastOptional(point, M, line);
        else
            formatLine(point, M, line);
    } catch (const LineFormatError& e) {
        throw DescriptorFileError(file.path, lineNumber,
                                  file.path + ":" + std::to_string(lineNumber) + ": " + e.what());
    }
}

int32_t cachedCount(double budgetBytes, int32_t n, int32_t M, int32_t rank, LineSink& lines) {
    const double reserve = 0.05 * budgetBytes;
    // n x rank < 2^62 is exact in 64 bits; scaling by 8 after the conversion
    // gives the same double as converting n x 8 x rank itself.
    const double factorBytes = static_cast<double>(int64_t{n} * int64_t{rank}) * 8.0;
    const double available = (budgetBytes - reserve) - factorBytes;
    const double quotient = available / (8.0 * static_cast<double>(M));
    if (!(quotient >= 0.0)) {  // negative, or NaN from a nonsensical budget
        lines.line(LineStream::Err,
                   "warning: the memory budget leaves no room for the point cache; "
                   "every point will be read from the files");
        return 0;
    }
    if (quotient >= static_cast<double>(n)) return n;
    return static_cast<int32_t>(quotient);  // truncation toward zero
}

namespace {

// The files that hold the first K points: the first point of each, and in
// held the points they hold together (fewer than K when the counts fall
// short).
std::vector<int64_t> cachedFiles(const StreamList& streams, const std::vector<int32_t>& lineCounts,
                                 int32_t K, int64_t& held) {
    std::vector<int64_t> firsts;
    held = 0;
    for (std::size_t f = 0; held < K && f < lineCounts.size() && f < streams.size(); ++f) {
        firsts.push_back(held);
        held += lineCounts[f];
    }
    return firsts;
}

// What the files give for the first K points, in the files' order: the
// error of the lowest point (a reading in global order meets it first),
// then the counts falling short of K.
void throwFirstFailure(const FirstError& errors, int64_t held, int32_t K) {
    errors.rethrowFirst();
    if (held < K) {
        throw std::invalid_argument("fillCache: the files hold " + std::to_string(held) +
                                    " points, fewer than the " + std::to_string(K) + " to cache");
    }
}

// Leaves the last file read just after the last cached line, for the
// readers that follow (the others are rewound).
void standAfterCache(StreamList& streams, const std::vector<int64_t>& firsts, int32_t K) {
    DescriptorFile& last = *streams[firsts.size() - 1];
    std::string skipped;
    for (int64_t j = firsts.back(); j < K; ++j) std::getline(last.in, skipped);
}

// Parses the first K points, each file by one thread, every stream read
// rewound after: a span of a binary input through binary(span, first,
// take, thread), each line of a text file through line(file, lineNumber,
// text, g, thread) (g the point's index), which returns false to end its
// file. stopped() is asked before each file and each line: true ends the
// reading. The error of a line, or of a file that ends early, is recorded at
// its point (the lowest wins, as a reading in global order meets it first).
template <class Binary, class Line, class Stopped>
void parseFiles(StreamList& streams, const std::vector<int32_t>& lineCounts,
                const std::vector<int64_t>& firsts, int32_t K, FirstError& errors, int threads,
                Binary&& binary, Line&& line, Stopped&& stopped) {
    const int64_t files = static_cast<int64_t>(firsts.size());
    runTeam(threads, [&](const ThreadTeam& team) {
        LineScanner scanner;
        team.forEachDynamic(files, [&](int64_t f) {
            if (stopped()) return;
            DescriptorFile& file = *streams[static_cast<std::size_t>(f)];
            const int64_t first = firsts[static_cast<std::size_t>(f)];
            const int32_t counted = lineCounts[static_cast<std::size_t>(f)];
            const int64_t take = std::min<int64_t>(counted, K - first);
            if (file.binary)  // a span of a binary input: binary_streams.h
                return binary(*file.binary, first, take, team.index());
            int64_t j = 0;
            try {
                scanner.start(file.in);
                std::string_view text;
                for (; j < take && !stopped(); ++j) {
                    if (!scanner.next(text)) throw linesEndError(file, j, counted);
                    if (!line(file, j + 1, text, first + j, team.index())) break;
                }
            } catch (...) {
                errors.record(team.index(), first + j, std::current_exception());
            }
            rewindStream(file.in);
        });
    });
}

// Parses the first K points into out (K x M doubles).
void parseDoubles(StreamList& streams, const std::vector<int32_t>& lineCounts,
                  const std::vector<int64_t>& firsts, int32_t M, int32_t K, double* out,
                  FirstError& errors, int threads) {
    parseFiles(
        streams, lineCounts, firsts, K, errors, threads,
        [&](const BinarySpan& span, int64_t first, int64_t take, int thread) {
            fillBinaryRows(span, take, out + first * M, errors, thread, first);
        },
        [&](const DescriptorFile& file, int64_t lineNumber, std::string_view text, int64_t g, int) {
            parseFileLine(file, lineNumber, text, out + g * M, M);
            return true;
        },
        [] { return false; });
}

// The first K points as doubles at out (K x M), with the stream of the last
// file read left after them; throws what the files give (throwFirstFailure).
void fillDoubles(StreamList& streams, const std::vector<int32_t>& lineCounts,
                 const std::vector<int64_t>& firsts, int64_t held, int32_t M, int32_t K,
                 double* out, int threads) {
    FirstError errors(threads);
    parseDoubles(streams, lineCounts, firsts, M, K, out, errors, threads);
    throwFirstFailure(errors, held, K);
    standAfterCache(streams, firsts, K);
}

// Parses the first K points of text files into bytes at out (point g at
// out + g x M), through one buffer of M doubles per thread, as long as
// every point is all bytes. Returns false as soon as any thread meets a
// point that is not (the others see it at their next line and stop); the
// bytes are then incomplete. Errors are recorded as parseDoubles records
// them.
bool parseBytes(StreamList& streams, const std::vector<int32_t>& lineCounts,
                const std::vector<int64_t>& firsts, int32_t M, int32_t K, uint8_t* out,
                FirstError& errors, int threads) {
    std::atomic<bool> notBytes{false};
    std::vector<std::vector<double>> points(static_cast<std::size_t>(threads),
                                            std::vector<double>(static_cast<std::size_t>(M)));
    parseFiles(
        streams, lineCounts, firsts, K, errors, threads,
        [](const BinarySpan&, int64_t, int64_t, int) {},  // text files only (the caller's rule)
        [&](const DescriptorFile& file, int64_t lineNumber, std::string_view text, int64_t g,
            int thread) {
            double* point = points[static_cast<std::size_t>(thread)].data();
            parseFileLine(file, lineNumber, text, point, M);
            if (!holdsBytes(point, M)) {
                notBytes.store(true, std::memory_order_relaxed);
                return false;
            }
            uint8_t* row = out + g * M;
            for (int32_t v = 0; v < M; ++v) row[v] = static_cast<uint8_t>(point[v]);
            return true;
        },
        [&] { return notBytes.load(std::memory_order_relaxed); });
    return !notBytes.load();
}

}  // namespace

PointCache fillPointCache(StreamList& streams, const std::vector<int32_t>& lineCounts, int32_t M,
                          int32_t K, LineSink& lines, bool bytesWhenTheyAre) {
    lines.line(LineStream::Err, cachedCountText(K));
    if (K <= 0) return PointCache(0, M);

    PointCache cache(K, M);
    int64_t held = 0;
    const std::vector<int64_t> firsts = cachedFiles(streams, lineCounts, K, held);
    const int threads = teamSize(static_cast<int64_t>(firsts.size()), 1);
    // Bytes are tried on text files only; binary spans are read as doubles
    // and left for the loop to check.
    const bool text = std::all_of(streams.begin(), streams.begin() + firsts.size(),
                                  [](const auto& file) { return !file->binary; });
    if (bytesWhenTheyAre && text) {
        FirstError errors(threads);
        if (parseBytes(streams, lineCounts, firsts, M, K,
                       reinterpret_cast<uint8_t*>(cache.storage()), errors, threads)) {
            throwFirstFailure(errors, held, K);
            standAfterCache(streams, firsts, K);
            cache.setForm(PointCache::Form::Bytes);
            return cache;
        }
        // A point that is not bytes: the doubles after all, from the files'
        // starts (parseBytes rewound them), so that errors are met as the
        // doubles meet them.
    }
    fillDoubles(streams, lineCounts, firsts, held, M, K, cache.storage(), threads);
    cache.setForm(bytesWhenTheyAre && text ? PointCache::Form::Doubles
                                           : PointCache::Form::Unchecked);
    return cache;
}

std::vector<double> fillCache(StreamList& streams, const std::vector<int32_t>& lineCounts,
                              int32_t M, int32_t K, LineSink& lines) {
    lines.line(LineStream::Err, cachedCountText(K));
    if (K <= 0) return {};

    std::vector<double> cache(static_cast<std::size_t>(K) * static_cast<std::size_t>(M), 0.0);
    int64_t held = 0;
    const std::vector<int64_t> firsts = cachedFiles(streams, lineCounts, K, held);
    fillDoubles(streams, lineCounts, firsts, held, M, K, cache.data(),
                teamSize(static_cast<int64_t>(firsts.size()), 1));
    return cache;
}

double decimalGigabytes(int32_t budget) {
    double budgetBytes = static_cast<double>(budget);
    for (int i = 0; i < 9; ++i) budgetBytes *= 10.0;
    return budgetBytes;
}

std::string cachedCountText(int32_t K) {
    return "total point : " + std::to_string(K);
}

std::vector<double> retrieve_data(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                  int32_t n, int32_t M, int32_t rank, int32_t budget,
                                  LineSink& lines) {
    return fillCache(streams, lineCounts, M,
                     cachedCount(decimalGigabytes(budget), n, M, rank, lines), lines);
}

void reach_point(FileCursor& cursor, int32_t& firstIndex, const std::vector<int32_t>& lineCounts,
                 const std::vector<int32_t>& order, const StreamList& streams, int32_t position) {
    const int32_t g = order.at(static_cast<std::size_t>(position));
    std::size_t f = 0;
    int64_t runningEnd = lineCounts.empty() ? 0 : lineCounts[0];
    while (g >= runningEnd || g < 0) {
        if (g < 0 || f + 1 >= lineCounts.size() || f + 1 >= streams.size()) {
            throw std::out_of_range("reach_point: point " + std::to_string(g) +
                                    " lies outside the " + std::to_string(runningEnd) +
                                    " points of the files");
        }
        runningEnd += lineCounts[++f];
    }
    if (f >= streams.size())
        throw std::invalid_argument("reach_point: no stream for file " + std::to_string(f));
    firstIndex = static_cast<int32_t>(runningEnd - lineCounts[f]);

    DescriptorFile& file = *streams[f];
    cursor.fileIndex = static_cast<int32_t>(f);
    cursor.current = &file;
    rewindStream(file.in);
    cursor.linesConsumed = 0;
    const int64_t target = int64_t{g} - firstIndex;
    while (cursor.linesConsumed <= target) {
        if (!std::getline(file.in, cursor.line)) {
            throwShortFile(file, cursor.linesConsumed, lineCounts[f]);
        }
        ++cursor.linesConsumed;
    }
}

void readNextLine(FileCursor& cursor, const std::vector<int32_t>& lineCounts,
                  const StreamList& streams) {
    std::size_t f = static_cast<std::size_t>(cursor.fileIndex);
    DescriptorFile* file = cursor.current ? cursor.current : streams.at(f).get();
    if (cursor.linesConsumed < lineCounts.at(f)) {
        if (!std::getline(file->in, cursor.line)) {
            throwShortFile(*file, cursor.linesConsumed, lineCounts[f]);
        }
        ++cursor.linesConsumed;
        return;
    }

    // The current file has no counted line left: on to the next file that
    // holds points. Files counted empty are passed over without being read.
    std::size_t next = f + 1;
    while (next < lineCounts.size() && lineCounts[next] == 0) ++next;
    if (next >= lineCounts.size() || next >= streams.size()) {
        throw std::runtime_error(file->path + ": no point follows line " +
                                 std::to_string(cursor.linesConsumed) + " of the last file");
    }
    rewindStream(file->in);
    DescriptorFile& nextFile = *streams[next];
    rewindStream(nextFile.in);
    cursor.fileIndex = static_cast<int32_t>(next);
    cursor.current = &nextFile;
    cursor.linesConsumed = 0;
    if (!std::getline(nextFile.in, cursor.line)) throwShortFile(nextFile, 0, lineCounts[next]);
    cursor.linesConsumed = 1;
}

void parseCursorLine(const FileCursor& cursor, double* point, int32_t M) {
    if (!cursor.current) throw std::logic_error("parseCursorLine: the cursor stands on no file");
    parseFileLine(*cursor.current, cursor.linesConsumed, cursor.line, point, M);
}

}  // namespace tess
