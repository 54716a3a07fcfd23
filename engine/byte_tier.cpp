#include "byte_tier.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "binary_inputs.h"
#include "chi2_single.h"
#include "line_scanner.h"
#include "point_access.h"
#include "thread_team.h"

namespace tess {
namespace {

constexpr int64_t kNone = std::numeric_limits<int64_t>::max();

// Records of a binary input read at a time.
constexpr int64_t kBinaryRun = 256;

// Reads the points [from, to) of file f (its first point `first`) into the
// tier, each point g at bytes + g x M, buffer holding M doubles and
// runBuffer kBinaryRun x M. Returns the first point that did not go in
// (kNone when all did).
int64_t readTierSpan(DescriptorFile& file, int64_t first, int64_t from, int64_t to, int32_t M,
                     uint8_t* bytes, double* buffer, double* runBuffer, LineScanner& scanner) {
    auto keep = [&](int64_t g, const double* values) {
        if (!holdsBytes(values, M)) return false;
        uint8_t* out = bytes + g * M;
        for (int32_t v = 0; v < M; ++v) out[v] = static_cast<uint8_t>(values[v]);
        return true;
    };
    if (file.binary) {
        // Runs of records of the span itself; a run with a bad record ends
        // the tier at its start.
        const BinarySpan& span = *file.binary;
        std::vector<unsigned char> raw;
        for (int64_t g = from; g < to; g += kBinaryRun) {
            const int64_t end = std::min(to, g + kBinaryRun);
            try {
                span.file->readDoubles(span.firstRecord + (g - first),
                                       span.firstRecord + (end - first), runBuffer, raw);
            } catch (...) {
                return g;
            }
            for (int64_t h = g; h < end; ++h)
                if (!keep(h, runBuffer + (h - g) * M)) return h;
        }
        return kNone;
    }
    int64_t g = from;
    scanner.start(file.in);
    if (scanner.skip(from - first) == from - first) {
        std::string_view line;
        for (; g < to && scanner.next(line); ++g) {
            try {
                parseFileLine(file, g - first + 1, line, buffer, M);
            } catch (...) {
                break;
            }
            if (!keep(g, buffer)) break;
        }
    }
    rewindStream(file.in);
    return g < to ? g : kNone;
}

// Values a thread takes at least in the passes over a whole cache below:
// fewer do not repay the start of a team.
constexpr int64_t kLeastValuesEach = int64_t{1} << 20;

int teamFor(int64_t values, int threads) {
    return static_cast<int>(
        std::max<int64_t>(1, std::min<int64_t>(threads, values / kLeastValuesEach)));
}

// holdsBytes over values[0..count-1] on up to `threads` threads, one slice
// each (a pass over a cache of 10^6 points took 0.07 s on one thread).
bool holdsBytesOnThreads(const double* values, int64_t count, int threads) {
    const int team = teamFor(count, threads);
    if (team <= 1) return holdsBytes(values, count);
    std::vector<char> all(static_cast<size_t>(team), 1);
    runTeam(team, [&](const ThreadTeam& t) {
        const int64_t from = count * t.index() / team, to = count * (t.index() + 1) / team;
        all[static_cast<size_t>(t.index())] = holdsBytes(values + from, to - from) ? 1 : 0;
    });
    return std::all_of(all.begin(), all.end(), [](char a) { return a != 0; });
}

// Narrows the count byte values of `values` in place: value i to byte i of
// the same memory, on up to `threads` threads. Byte i lies at or before the
// double it comes from, so one pass from the front never overwrites a value
// not yet moved. Threads share it in waves [L, 8L) after a first run done
// by one thread: a wave writes bytes [L, 8L), the doubles of values below L
// (moved by the waves before), and reads the doubles of values [L, 8L),
// bytes from 8L on, which it never writes; within a wave each thread takes
// a slice (one pass over a cache of 10^6 points took 0.1 s on one thread).
void narrowOnThreads(double* values, int64_t count, int threads) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(values);
    auto narrow = [&](int64_t from, int64_t to) {
        for (int64_t i = from; i < to; ++i) bytes[i] = static_cast<uint8_t>(values[i]);
    };
    int64_t done = std::min(count, kLeastValuesEach);
    narrow(0, done);
    while (done < count) {
        const int64_t wave = std::min(count, 8 * done);
        const int team = teamFor(wave - done, threads);
        runTeam(team, [&](const ThreadTeam& t) {
            const int64_t length = wave - done;
            narrow(done + length * t.index() / team, done + length * (t.index() + 1) / team);
        });
        done = wave;
    }
}

// The tier behind K cached points of bytes: the points K..end-1 read into
// bytes + g x M, up to the first one that is not all bytes, that a file does
// not deliver or that does not parse. Returns the points held, K included.
int64_t readTier(uint8_t* bytes, int64_t K, int64_t end, int32_t M, const StreamList& streams,
                 const std::vector<int32_t>& lineCounts, int threads) {
    // The files holding points of [K, end), each read by one thread.
    struct Span {
        int32_t file;
        int64_t first, from, to;
    };
    std::vector<Span> spans;
    int64_t first = 0;
    for (size_t f = 0; f < lineCounts.size() && f < streams.size() && first < end; ++f) {
        const int64_t last = first + lineCounts[f];
        if (last > K && last > first)
            spans.push_back(
                {static_cast<int32_t>(f), first, std::max(first, K), std::min(last, end)});
        first = last;
    }
    // Points the files do not hold end the tier too.
    int64_t stop = first < end ? first : kNone;
    const int team = std::max(1, std::min<int>(threads, static_cast<int>(spans.size())));
    std::vector<int64_t> stops(static_cast<size_t>(team), kNone);
    runTeam(team, [&](const ThreadTeam& t) {
        std::vector<double> buffer(static_cast<size_t>(M) * (1 + kBinaryRun));
        LineScanner scanner;
        int64_t& mine = stops[static_cast<size_t>(t.index())];
        t.forEachDynamic(static_cast<int64_t>(spans.size()), [&](int64_t i) {
            const Span& s = spans[static_cast<size_t>(i)];
            if (s.from >= mine) return;  // past a point that already ends the tier
            const int64_t at =
                readTierSpan(*streams[static_cast<size_t>(s.file)], s.first, s.from, s.to, M, bytes,
                             buffer.data(), buffer.data() + M, scanner);
            mine = std::min(mine, at);
        });
    });
    for (const int64_t s : stops) stop = std::min(stop, s);
    return std::min(end, stop);
}

// Whether the loop keeps K cached points as doubles though they are bytes:
// on one thread on the plain path, widening them costs more than the
// traffic it saves unless the tier adds points.
bool keepsDoubles(int64_t K, int64_t end, int threads) {
    return end <= K && threads <= 1 && !chi2ReadsBytes();
}

}  // namespace

CachedPoints cachedPoints(const std::vector<double>& cache, std::vector<double>* narrowable,
                          int32_t M, int64_t rows, const StreamList& streams,
                          const std::vector<int32_t>& lineCounts, int threads) {
    const int64_t K = M > 0 ? static_cast<int64_t>(cache.size()) / M : 0;
    CachedPoints c{cache.data(), nullptr, K, M};
    const int64_t end = std::min<int64_t>(rows, 8 * K);
    if (!narrowable || K == 0 || keepsDoubles(K, end, threads) ||
        !holdsBytesOnThreads(cache.data(), static_cast<int64_t>(cache.size()), threads))
        return c;
    std::vector<double>& storage = *narrowable;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(storage.data());
    narrowOnThreads(storage.data(), static_cast<int64_t>(storage.size()), threads);
    c.wide = nullptr;
    c.bytes = bytes;
    if (end > K) c.count = readTier(bytes, K, end, M, streams, lineCounts, threads);
    return c;
}

CachedPoints cachedPoints(PointCache& cache, int32_t M, int64_t rows, const StreamList& streams,
                          const std::vector<int32_t>& lineCounts, int threads) {
    const int64_t K = cache.count();
    const int64_t end = std::min<int64_t>(rows, 8 * K);
    if (K == 0) return {cache.doubles(), nullptr, K, M};
    if (cache.form() == PointCache::Form::Bytes) {
        if (keepsDoubles(K, end, threads)) cache.widen();
    } else if (cache.form() == PointCache::Form::Unchecked && !keepsDoubles(K, end, threads) &&
               holdsBytesOnThreads(cache.storage(), cache.storageDoubles(), threads)) {
        narrowOnThreads(cache.storage(), cache.storageDoubles(), threads);
        cache.setForm(PointCache::Form::Bytes);
    }
    if (cache.form() != PointCache::Form::Bytes) return {cache.doubles(), nullptr, K, M};
    uint8_t* bytes = reinterpret_cast<uint8_t*>(cache.storage());
    CachedPoints c{nullptr, bytes, K, M};
    if (end > K) c.count = readTier(bytes, K, end, M, streams, lineCounts, threads);
    return c;
}

}  // namespace tess
