#include "tessfact_light.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "chi2_single.h"
#include "column_update.h"
#include "first_error.h"
#include "line_scanner.h"
#include "point_reader.h"
#include "random_pivot.h"
#include "thread_count.h"
#include "thread_team.h"

namespace tess {
namespace {

// Points whose kernel values are computed together (pointers into the cache
// or into one buffer per slot for points read from the files).
constexpr int32_t kBatch = 16;

// Points ahead whose cached bytes are fetched while a point is converted.
constexpr int32_t kAhead = 24;

// The fewest rows a thread takes: fewer do not repay the barriers of an
// iteration.
constexpr int32_t kLeastRowsEach = 1024;

// Points of one kernel column, at any positions.
struct Batch {
    const double* points[kBatch];
    int32_t positions[kBatch];
    int32_t count = 0;
};

void checkSizes(const std::vector<double>& G, int32_t n, int32_t M, int32_t rank,
                const std::vector<double>& cache) {
    if (n < 0 || M < 1 || rank < 0)
        throw std::invalid_argument("tessfact_light: n = " + std::to_string(n) + ", M = " +
                                    std::to_string(M) + ", rank = " + std::to_string(rank));
    const int64_t need = static_cast<int64_t>(n) * rank;
    if (static_cast<int64_t>(G.size()) < need)
        throw std::invalid_argument("tessfact_light: G holds " + std::to_string(G.size()) +
                                    " values, n x rank = " + std::to_string(need));
    if (static_cast<int64_t>(cache.size()) > static_cast<int64_t>(n) * M)
        throw std::invalid_argument("tessfact_light: the cache holds more than n points");
}

// Swaps rows k and p of columns 0..k. The value moving from row p to row k
// arrives rounded to single precision; the other keeps its double value.
void swapRows(double* G, int64_t n, int32_t k, int32_t p) {
    for (int32_t t = 0; t <= k; ++t) {
        double* col = G + t * n;
        const double fromK = col[k];
        col[k] = static_cast<double>(static_cast<float>(col[p]));
        col[p] = fromK;
    }
}

// The pivot of iteration k among positions [k, n): with the random rule, its
// draw over the residuals (single-precision values, held widened) when there
// is one; otherwise `greedy`, the position the greedy rule chose.
int32_t chosenPivot(const PivotSettings& pivot, const double* residual, int32_t k, int32_t n,
                    int32_t greedy) {
    if (pivot.kind != PivotKind::Random) return greedy;
    const int32_t drawn = randomPivot(residual, k, n, pivot.seed);
    return drawn < 0 ? greedy : drawn;
}

// The greedy rule and the trace: the residual trace of positions [begin, n), each residual
// rounded to single precision and added in position order, and the next
// pivot, the first position holding the strictly largest rounded residual
// above 0.0 (begin when there is none).
int32_t choosePivot(const double* residual, int32_t begin, int32_t n, float& trace) {
    trace = 0.0f;
    float best = 0.0f;
    int32_t p = begin;
    for (int32_t i = begin; i < n; ++i) {
        const float r = static_cast<float>(residual[i]);
        if (r > best) {
            best = r;
            p = i;
        }
        trace = trace + r;
    }
    return p;
}

// The iteration lines on a stream, or nothing without one.
class IterationLines : public FactorProgress {
  public:
    explicit IterationLines(std::ostream* out) : out_(out) {}
    void iteration(int32_t k, int32_t maxRank, float) override {
        if (out_) writeIterationLine(*out_, k, maxRank);
    }

  private:
    std::ostream* out_;
};

// The files that hold points past the cache: file f holds the global points
// [first[f], first[f] + lineCounts[f]).
struct FileSpans {
    std::vector<int64_t> first;
    std::vector<int32_t> uncached;  // files with a point at or past the cache, in order
};

FileSpans fileSpans(const std::vector<int32_t>& lineCounts, size_t streamCount, int64_t cached) {
    FileSpans spans;
    int64_t first = 0;
    for (size_t f = 0; f < lineCounts.size(); ++f) {
        spans.first.push_back(first);
        first += lineCounts[f];
        if (lineCounts[f] > 0 && first > cached && f < streamCount)
            spans.uncached.push_back(static_cast<int32_t>(f));
    }
    return spans;
}

// The cached points: count points of M values, as doubles or, when every
// value is an integer from 0 to 255, as bytes (the same values exactly).
struct CachedPoints {
    const double* wide = nullptr;
    const uint8_t* bytes = nullptr;
    int64_t count = 0;
    int32_t M = 0;

    // The values of cached point g: its row of doubles, or buffer (M
    // doubles) filled from its bytes.
    const double* point(int32_t g, double* buffer) const {
        if (!bytes) return wide + static_cast<int64_t>(g) * M;
        // A table of the 256 values: one load a value, where a conversion
        // of each byte would wait on the one before it (the conversion
        // instruction keeps the rest of its destination register).
        static const ByteValues values;
        const uint8_t* row = bytes + static_cast<int64_t>(g) * M;
        for (int32_t f = 0; f < M; ++f) buffer[f] = values.of[row[f]];
        return buffer;
    }

    // Fetches the bytes of point g (if it is a cached one) into the cache.
    void prefetch(int32_t g) const {
        if (!bytes || g >= count) return;
        const uint8_t* row = bytes + static_cast<int64_t>(g) * M;
        for (int32_t f = 0; f < M; f += 64) __builtin_prefetch(row + f);
    }

    struct ByteValues {
        double of[256];
        ByteValues() {
            for (int v = 0; v < 256; ++v) of[v] = static_cast<double>(v);
        }
    };
};

// True when every value is an integer from 0 to 255 (+0.0, not -0.0).
bool holdsBytes(const std::vector<double>& values) {
    for (const double v : values)
        if (!(v >= 0.0 && v <= 255.0) || v != std::floor(v) || std::signbit(v)) return false;
    return true;
}

// The cache as bytes in the front of its own storage, when it holds bytes:
// value i moves to byte i, which lies at or before the double it comes from,
// so one pass from the front never overwrites a value not yet moved.
CachedPoints narrowCache(std::vector<double>& cache, int32_t M) {
    CachedPoints c{cache.data(), nullptr, static_cast<int64_t>(cache.size()) / M, M};
    if (cache.empty() || !holdsBytes(cache)) return c;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(cache.data());
    for (size_t i = 0; i < cache.size(); ++i) bytes[i] = static_cast<uint8_t>(cache[i]);
    c.wide = nullptr;
    c.bytes = bytes;
    return c;
}

// One thread's share of a kernel column: its batch of points read from the
// files, its line scanner and its first error.
class ColumnWorker {
  public:
    ColumnWorker(int32_t M)
        : buffers_(2 * static_cast<size_t>(kBatch) * static_cast<size_t>(M)), M_(M) {}

    // Column entries of the cached points at positions [begin, end), two
    // batches in flight so that the next batch's points are fetched while
    // the current one is computed.
    void cachedRows(const std::vector<int32_t>& order, const CachedPoints& cache, int32_t begin,
                    int32_t end, const double* pivot, float gamma, double* col) {
        Batch batches[2];
        int32_t next = begin;
        auto gather = [&](Batch& b) {
            double* buffers = buffers_.data() + (&b == &batches[0] ? 0 : int64_t{kBatch} * M_);
            b.count = 0;
            for (; b.count < kBatch && next < end; ++next) {
                const int32_t g = order[static_cast<size_t>(next)];
                if (g >= cache.count) continue;
                if (next + kAhead < end) cache.prefetch(order[static_cast<size_t>(next + kAhead)]);
                b.points[b.count] = cache.point(g, buffers + static_cast<int64_t>(b.count) * M_);
                b.positions[b.count++] = next;
            }
        };
        Batch* current = &batches[0];
        Batch* upcoming = &batches[1];
        gather(*current);
        while (current->count > 0) {
            gather(*upcoming);
            compute(*current, pivot, gamma, col, upcoming);
            std::swap(current, upcoming);
        }
    }

    // Column entries of the points of file f past the cache that are not yet
    // pivots (position above k), read and parsed in file order. A malformed
    // line is kept as this thread's error at the point's position, and the
    // reading goes on; a file that ends early is kept at the lowest position
    // of the points it no longer delivers, and the reading of the file stops.
    void fileRows(const StreamList& streams, const std::vector<int32_t>& lineCounts,
                  const FileSpans& spans, int32_t f, int64_t cachedCount,
                  const std::vector<int32_t>& positionOf, int32_t k, const double* pivot,
                  float gamma, double* col, FirstError& errors, int thread) {
        DescriptorFile& file = *streams[static_cast<size_t>(f)];
        const int64_t first = spans.first[static_cast<size_t>(f)];
        const int32_t count = lineCounts[static_cast<size_t>(f)];
        const int64_t skip = std::max<int64_t>(0, cachedCount - first);
        scanner_.start(file.in);
        Batch b;
        std::string_view line;
        for (int64_t l = 0; l < count; ++l) {
            if (!scanner_.next(line)) {
                int32_t lowest = INT32_MAX;
                for (int64_t r = std::max(l, skip); r < count; ++r) {
                    const int32_t pos = positionOf[static_cast<size_t>(first + r)];
                    if (pos > k && pos < lowest) lowest = pos;
                }
                if (lowest != INT32_MAX)
                    errors.record(thread, lowest,
                                  std::make_exception_ptr(linesEndError(file, l, count)));
                break;
            }
            if (l < skip) continue;
            const int32_t pos = positionOf[static_cast<size_t>(first + l)];
            if (pos <= k) continue;  // a pivot: never read again
            double* point = buffers_.data() + static_cast<int64_t>(b.count) * M_;
            try {
                parseFileLine(file, l + 1, line, point, M_);
            } catch (const DescriptorFileError&) {
                errors.record(thread, pos, std::current_exception());
                continue;
            }
            b.points[b.count] = point;
            b.positions[b.count++] = pos;
            if (b.count == kBatch) {
                compute(b, pivot, gamma, col, nullptr);
                b.count = 0;
            }
        }
        if (b.count > 0) compute(b, pivot, gamma, col, nullptr);
        rewindStream(file.in);
    }

  private:
    void compute(const Batch& b, const double* pivot, float gamma, double* col,
                 const Batch* upcoming) {
        double out[kBatch];
        chi2KernelBatch(pivot, b.points, b.count, M_, gamma, out,
                        upcoming ? upcoming->points : nullptr, upcoming ? upcoming->count : 0);
        for (int32_t j = 0; j < b.count; ++j) col[b.positions[j]] = out[j];
    }

    std::vector<double> buffers_;  // 2 x kBatch x M doubles
    int32_t M_;
    LineScanner scanner_;
};

// The factorisation over the cached points as given (cache holds their
// storage, for the reader of the points past them).
std::vector<int32_t> factor(StreamList& streams, const std::vector<int32_t>& lineCounts,
                            std::vector<double>& G, int32_t n, int32_t M, float gamma,
                            int32_t& rank, float tolerance, const std::vector<double>& cache,
                            const CachedPoints& cached, FactorProgress& progress,
                            const PivotSettings& rule) {
    const int32_t maxRank = rank;
    const int64_t N = n;
    double* g = G.data();
    PointReader points(streams, lineCounts, cache, M);
    const int64_t cachedCount = cached.count;
    const FileSpans spans = fileSpans(lineCounts, streams.size(), cachedCount);

    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    // The position of each point: the inverse of order.
    std::vector<int32_t> positionOf(order);
    // Residual of the point at each position. Every point's kernel diagonal
    // is 1.0, so the diagonal needs no array of its own.
    std::vector<double> residual(static_cast<size_t>(n), 1.0);
    std::vector<double> pivotBuffer(static_cast<size_t>(M), 0.0);

    const int threads = teamSize(n, kLeastRowsEach);
    std::vector<ColumnWorker> workers(static_cast<size_t>(threads), ColumnWorker(M));
    FirstError errors(threads);

    float trace = static_cast<float>(n);
    int32_t k = 0;
    const double* pivot = nullptr;
    bool failed = false;
    auto running = [&] { return !failed && trace > tolerance && k < maxRank && k < n; };

    // What one thread decides for everyone, between the steps: the report,
    // the swap to position k, the pivot entry and the pivot's point. Every
    // step starts with no point read from the files.
    auto startStep = [&](int32_t p) {
        try {
            progress.iteration(k, maxRank, trace);
            if (p != k) {
                const int32_t gk = order[static_cast<size_t>(k)];
                const int32_t gp = order[static_cast<size_t>(p)];
                std::swap(order[static_cast<size_t>(k)], order[static_cast<size_t>(p)]);
                positionOf[static_cast<size_t>(gp)] = k;
                positionOf[static_cast<size_t>(gk)] = p;
                swapRows(g, N, k, p);
            }
            g[static_cast<int64_t>(k) * N + k] = std::sqrt(residual[static_cast<size_t>(p)]);
            points.restart();
            const int32_t gk = order[static_cast<size_t>(k)];
            pivot = gk < cachedCount ? cached.point(gk, pivotBuffer.data())
                                     : points.point(order, k, pivotBuffer.data());
        } catch (...) {
            errors.record(0, -1, std::current_exception());
            failed = true;
        }
    };

    // Every residual is 1.0: the greedy rule takes position 0.
    const int32_t first = chosenPivot(rule, residual.data(), 0, n, 0);
    if (running()) startStep(first);
    runTeam(threads, [&](const ThreadTeam& team) {
        ColumnWorker& worker = workers[static_cast<size_t>(team.index())];
        // k, trace, pivot and failed change only inside serial().
        while (running()) {
            double* col = g + static_cast<int64_t>(k) * N;
            // Kernel column below the pivot, straight into G: the cached
            // points in blocks of rows, then whole files past the cache.
            team.forEachBlock(k + 1, n, [&](const RowRange& rows) {
                worker.cachedRows(order, cached, rows.begin, rows.end, pivot, gamma, col);
            });
            team.forEachDynamic(static_cast<int64_t>(spans.uncached.size()), [&](int64_t i) {
                worker.fileRows(streams, lineCounts, spans, spans.uncached[static_cast<size_t>(i)],
                                cachedCount, positionOf, k, pivot, gamma, col, errors,
                                team.index());
            });
            // Elimination, scaling and the residuals in blocks of rows,
            // unless a line was bad.
            if (!errors.any()) {
                team.forEachBlock(k + 1, n, [&](const RowRange& rows) {
                    updateColumn(g, N, k, rows.begin, rows.end, residual.data());
                });
            }
            team.serial([&] {
                if (errors.any()) {
                    failed = true;
                    return;
                }
                const int32_t greedy = choosePivot(residual.data(), k + 1, n, trace);
                const int32_t p = chosenPivot(rule, residual.data(), k + 1, n, greedy);
                ++k;
                if (running()) startStep(p);
            });
        }
    });
    errors.rethrowFirst();
    points.restart();

    std::vector<int32_t> P(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) P[static_cast<size_t>(i)] = order[static_cast<size_t>(i)] + 1;
    rank = k;
    progress.finished(k, trace);
    return P;
}

}  // namespace

std::vector<int32_t> tessfact_light(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                    std::vector<double>& G, int32_t n, int32_t M, float gamma,
                                    int32_t& rank, float tolerance,
                                    const std::vector<double>& cache, FactorProgress& progress,
                                    const PivotSettings& pivot) {
    checkSizes(G, n, M, rank, cache);
    const CachedPoints cached{cache.data(), nullptr, static_cast<int64_t>(cache.size()) / M, M};
    return factor(streams, lineCounts, G, n, M, gamma, rank, tolerance, cache, cached, progress,
                  pivot);
}

std::vector<int32_t> tessfact_light(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                    std::vector<double>& G, int32_t n, int32_t M, float gamma,
                                    int32_t& rank, float tolerance, std::vector<double>&& cache,
                                    FactorProgress& progress, const PivotSettings& pivot) {
    checkSizes(G, n, M, rank, cache);
    std::vector<double> owned = std::move(cache);
    // On one thread, widening the bytes again costs more than the memory
    // traffic it saves; on several, the traffic is what limits.
    const CachedPoints cached =
        teamSize(n, kLeastRowsEach) > 1
            ? narrowCache(owned, M)
            : CachedPoints{owned.data(), nullptr, static_cast<int64_t>(owned.size()) / M, M};
    return factor(streams, lineCounts, G, n, M, gamma, rank, tolerance, owned, cached, progress,
                  pivot);
}

std::vector<int32_t> tessfact_light(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                    std::vector<double>& G, int32_t n, int32_t M, float gamma,
                                    int32_t& rank, float tolerance,
                                    const std::vector<double>& cache, std::ostream* progress,
                                    const PivotSettings& pivot) {
    IterationLines lines(progress);
    return tessfact_light(streams, lineCounts, G, n, M, gamma, rank, tolerance, cache, lines,
                          pivot);
}

void writeIterationLine(std::ostream& out, int32_t k, int32_t maxRank) {
    out << "nbre of iterations : " << k << " | total = " << maxRank << std::endl;
}

}  // namespace tess
