#include "tessfact_light.h"

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "chi2_single.h"
#include "column_update.h"
#include "point_batch.h"
#include "point_reader.h"
#include "random_pivot.h"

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

}  // namespace

std::vector<int32_t> tessfact_light(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                    std::vector<double>& G, int32_t n, int32_t M, float gamma,
                                    int32_t& rank, float tolerance,
                                    const std::vector<double>& cache, FactorProgress& progress,
                                    const PivotSettings& rule) {
    checkSizes(G, n, M, rank, cache);
    const int32_t maxRank = rank;
    const int64_t N = n;
    double* g = G.data();
    PointReader points(streams, lineCounts, cache, M);

    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    // Residual of the point at each position. Every point's kernel diagonal
    // is 1.0, so the diagonal needs no array of its own.
    std::vector<double> residual(static_cast<size_t>(n), 1.0);
    std::vector<double> pivotBuffer(static_cast<size_t>(M), 0.0);
    // Two batches: the one being computed and the one gathered meanwhile,
    // each with a buffer per slot for points read from the files.
    std::vector<double> batchBuffers(2 * static_cast<size_t>(kBatch) * static_cast<size_t>(M), 0.0);
    Batch batches[2];
    batches[0].buffers = batchBuffers.data();
    batches[1].buffers = batchBuffers.data() + static_cast<int64_t>(kBatch) * M;

    float trace = static_cast<float>(n);
    // Every residual is 1.0: the greedy rule takes position 0.
    int32_t p = chosenPivot(rule, residual.data(), 0, n, 0);
    int32_t k = 0;

    while (trace > tolerance && k < maxRank && k < n) {
        progress.iteration(k, maxRank, trace);

        if (p != k) {
            std::swap(order[static_cast<size_t>(k)], order[static_cast<size_t>(p)]);
            swapRows(g, N, k, p);
        }
        double* col = g + static_cast<int64_t>(k) * N;
        col[k] = std::sqrt(residual[static_cast<size_t>(p)]);

        const double* pivot = points.point(order, k, pivotBuffer.data());

        // Kernel column below the pivot, straight into G, one batch of points
        // at a time; the next batch is gathered before the current one is
        // computed, so that its cached points can be fetched on the way.
        int32_t nextPosition = k + 1;
        auto gather = [&](Batch& b) {
            b.start = nextPosition;
            b.count = 0;
            for (; b.count < kBatch && nextPosition < n; ++nextPosition) {
                double* buffer = b.buffers + static_cast<int64_t>(b.count) * M;
                b.points[b.count++] = points.point(order, nextPosition, buffer);
            }
        };
        Batch* current = &batches[0];
        Batch* upcoming = &batches[1];
        gather(*current);
        while (current->count > 0) {
            gather(*upcoming);
            chi2KernelBatch(pivot, current->points, current->count, M, gamma, col + current->start,
                            upcoming->points, upcoming->count);
            std::swap(current, upcoming);
        }

        // Elimination, scaling and the residuals of the rows below the pivot.
        double* res = residual.data();
        updateColumn(g, N, k, k + 1, n, res);
        trace = 0.0f;
        float best = 0.0f;
        p = k + 1;
        for (int32_t i = k + 1; i < n; ++i) {
            const float r = static_cast<float>(res[i]);
            if (r > best) {
                best = r;
                p = i;
            }
            trace = trace + r;
        }
        p = chosenPivot(rule, res, k + 1, n, p);

        // Every iteration starts with no point read from the files.
        points.restart();
        ++k;
    }

    std::vector<int32_t> P(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) P[static_cast<size_t>(i)] = order[static_cast<size_t>(i)] + 1;
    rank = k;
    progress.finished(k, trace);
    return P;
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
