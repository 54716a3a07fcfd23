#include "tessfact_light.h"

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "chi2_single.h"
#include "point_access.h"

namespace tess {
namespace {

// Points whose kernel values are computed together (pointers into the cache
// or into one buffer per slot for points read from the files).
constexpr int32_t kBatch = 16;

void checkSizes(const std::vector<double>& G, int32_t n, int32_t M, int32_t rank,
                const std::vector<double>& cache) {
    if (n < 0 || M < 1 || rank < 0)
        throw std::invalid_argument("tessfact_light: n = " + std::to_string(n) +
                                    ", M = " + std::to_string(M) +
                                    ", rank = " + std::to_string(rank));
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

}  // namespace

std::vector<int32_t> tessfact_light(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                    std::vector<double>& G, int32_t n, int32_t M, float gamma,
                                    int32_t& rank, float tolerance,
                                    const std::vector<double>& cache, std::ostream* progress) {
    checkSizes(G, n, M, rank, cache);
    const int32_t maxRank = rank;
    const int64_t N = n;
    const int64_t K = static_cast<int64_t>(cache.size()) / M;
    double* g = G.data();

    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    // Residual of the point at each position. Every point's kernel diagonal
    // is 1.0, so the diagonal needs no array of its own.
    std::vector<double> residual(static_cast<size_t>(n), 1.0);
    std::vector<double> pivotBuffer(static_cast<size_t>(M), 0.0);
    std::vector<double> batchBuffers(static_cast<size_t>(kBatch) * static_cast<size_t>(M), 0.0);
    const double* batch[kBatch];

    FileCursor cursor;
    cursor.fileIndex = 0;
    cursor.current = streams.empty() ? nullptr : streams.front().get();
    int32_t firstIndex = 0;

    float trace = static_cast<float>(n);
    int32_t p = 0;
    int32_t k = 0;

    while (trace > tolerance && k < maxRank && k < n) {
        if (progress)
            *progress << "nbre of iterations : " << k << " | total = " << maxRank << std::endl;

        if (p != k) {
            std::swap(order[static_cast<size_t>(k)], order[static_cast<size_t>(p)]);
            swapRows(g, N, k, p);
        }
        double* col = g + static_cast<int64_t>(k) * N;
        col[k] = std::sqrt(residual[static_cast<size_t>(p)]);

        // The pivot point.
        const int32_t x = order[static_cast<size_t>(k)];
        const double* pivot;
        bool lastFromFile = false;  // the point at the previous position came from a file
        int32_t lastIndex = -1;
        if (x < K) {
            pivot = cache.data() + static_cast<int64_t>(x) * M;
        } else {
            reach_point(cursor, firstIndex, lineCounts, order, streams, k);
            parseCursorLine(cursor, pivotBuffer.data(), M);
            pivot = pivotBuffer.data();
            lastFromFile = true;
            lastIndex = x;
        }

        // Kernel column below the pivot, straight into G.
        int32_t batchStart = k + 1;
        int32_t count = 0;
        for (int32_t i = k + 1; i < n; ++i) {
            const int32_t y = order[static_cast<size_t>(i)];
            if (y < K) {
                batch[count] = cache.data() + static_cast<int64_t>(y) * M;
                lastFromFile = false;
            } else {
                if (lastFromFile && y == lastIndex + 1)
                    readNextLine(cursor, lineCounts, streams);
                else
                    reach_point(cursor, firstIndex, lineCounts, order, streams, i);
                double* buffer = batchBuffers.data() + static_cast<int64_t>(count) * M;
                parseCursorLine(cursor, buffer, M);
                batch[count] = buffer;
                lastFromFile = true;
                lastIndex = y;
            }
            if (++count == kBatch) {
                chi2KernelBatch(pivot, batch, count, M, gamma, col + batchStart);
                batchStart += count;
                count = 0;
            }
        }
        chi2KernelBatch(pivot, batch, count, M, gamma, col + batchStart);

        // Elimination: each entry loses its products in column order.
        for (int32_t t = 0; t < k; ++t) {
            const double* prev = g + static_cast<int64_t>(t) * N;
            const double gkt = prev[k];
            for (int32_t i = k + 1; i < n; ++i) col[i] = col[i] - gkt * prev[i];
        }
        const double gkk = col[k];
        for (int32_t i = k + 1; i < n; ++i) col[i] = col[i] / gkk;

        // Residuals recomputed in full: for each position, 1.0 less the
        // squares of its row in columns 0..k, rounded to single after every
        // term. Taken column by column (each position still subtracts in
        // column order), kept widened in the residual array.
        double* res = residual.data();
        for (int32_t i = k + 1; i < n; ++i) res[i] = 1.0;
        for (int32_t t = 0; t <= k; ++t) {
            const double* c = g + static_cast<int64_t>(t) * N;
            for (int32_t i = k + 1; i < n; ++i)
                res[i] = static_cast<double>(static_cast<float>(res[i] - c[i] * c[i]));
        }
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

        // Every iteration starts with no point read from the files.
        if (cursor.current) {
            cursor.current->in.seekg(0);
            cursor.current->in.clear();
            cursor.linesConsumed = 0;
        }
        ++k;
    }

    std::vector<int32_t> P(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) P[static_cast<size_t>(i)] = order[static_cast<size_t>(i)] + 1;
    rank = k;
    return P;
}

std::vector<int32_t> tessfact_light(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                    std::vector<double>& G, int32_t n, int32_t M, float gamma,
                                    int32_t& rank, float tolerance,
                                    const std::vector<double>& cache) {
    return tessfact_light(streams, lineCounts, G, n, M, gamma, rank, tolerance, cache, &std::cerr);
}

}  // namespace tess
