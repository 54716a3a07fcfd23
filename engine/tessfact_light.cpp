#include "tessfact_light.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "column_rows.h"
#include "first_error.h"
#include "point_reader.h"
#include "random_pivot.h"
#include "thread_count.h"
#include "thread_team.h"

namespace tess {
namespace {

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
    ColumnRows column;
    column.streams = &streams;
    column.lineCounts = &lineCounts;
    column.spans = &spans;
    column.cached = &cached;
    column.order = &order;
    column.positionOf = &positionOf;
    column.end = n;
    column.gamma = gamma;
    column.G = g;
    column.stride = N;
    column.residual = residual.data();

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
            // Kernel column below the pivot, straight into G, with the
            // elimination, scaling and residuals unless a line was bad.
            ColumnRows columnK = column;
            columnK.k = k;
            columnK.begin = k + 1;
            columnK.pivot = pivot;
            computeColumnRows(team, worker, columnK, errors);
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
