/*
 * Runs the factorisation in one process and formats its progress line. The three tessfact_light
 * forms differ in how the cache comes in; each hands it to factorOneBlock, which checks the sizes,
 * describes all n points as one PointBlock and calls factorBlock with a SingleProcess. The block
 * holds pointers to the streams, counts and cache, so these must live until factorBlock returns.
 */
#include "tessfact_light.h"

#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "block_factor.h"

namespace tess {
namespace {

void checkSizes(const std::vector<double>& G, int32_t n, int32_t M, int32_t rank,
                int64_t cachedValues) {
    if (n < 0 || M < 1 || rank < 0)
        throw std::invalid_argument("tessfact_light: n = " + std::to_string(n) + ", M = " +
                                    std::to_string(M) + ", rank = " + std::to_string(rank));
    // Widened before multiplying: n = 100000 and rank = 30000 need 3000000000 values, more than an
    // int32_t holds. A larger G is accepted.
    const int64_t need = static_cast<int64_t>(n) * rank;
    if (static_cast<int64_t>(G.size()) < need)
        throw std::invalid_argument("tessfact_light: G holds " + std::to_string(G.size()) +
                                    " values, n x rank = " + std::to_string(need));
    // With n = 10 and M = 4, 40 cached values pass and 41 do not; a smaller cache is accepted.
    if (cachedValues > static_cast<int64_t>(n) * M)
        throw std::invalid_argument("tessfact_light: the cache holds more than n points");
}

// The round loop over one process holding every position.
std::vector<int32_t> factorOneBlock(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                    std::vector<double>& G, int32_t n, int32_t M, float gamma,
                                    int32_t& rank, float tolerance,
                                    const std::vector<double>& cache,
                                    std::vector<double>* narrowable, FactorProgress& progress,
                                    const PivotSettings& pivot, PointCache* filled = nullptr) {
    checkSizes(G, n, M, rank,
               filled ? filled->storageDoubles() : static_cast<int64_t>(cache.size()));
    // An empty cache passes whatever its M, as it has no points to misread.
    if (filled && filled->count() > 0 && filled->M() != M)
        throw std::invalid_argument("tessfact_light: the cache holds points of " +
                                    std::to_string(filled->M()) +
                                    " values, M = " + std::to_string(M));
    PointBlock block;
    block.streams = &streams;
    block.lineCounts = &lineCounts;
    block.cache = &cache;
    block.narrowableCache = narrowable;
    block.filledCache = filled;
    block.M = M;
    // One range, [0, n), for the single rank.
    block.starts = {0, n};
    SingleProcess one;
    BlockFactor f = factorBlock(block, G, gamma, rank, tolerance, one, progress, pivot);
    // The argument turns from the maximum rank into the columns computed, so a caller that reuses
    // it must set it again.
    rank = f.rank;
    // A plain return would copy P, since a member of a local is not moved by itself.
    return std::move(f.P);
}

}  // namespace

std::vector<int32_t> tessfact_light(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                    std::vector<double>& G, int32_t n, int32_t M, float gamma,
                                    int32_t& rank, float tolerance,
                                    const std::vector<double>& cache, FactorProgress& progress,
                                    const PivotSettings& pivot) {
    return factorOneBlock(streams, lineCounts, G, n, M, gamma, rank, tolerance, cache, nullptr,
                          progress, pivot);
}

std::vector<int32_t> tessfact_light(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                    std::vector<double>& G, int32_t n, int32_t M, float gamma,
                                    int32_t& rank, float tolerance, std::vector<double>&& cache,
                                    FactorProgress& progress, const PivotSettings& pivot) {
    // The caller's vector is emptied here, before the sizes are checked, so it is given up even
    // when they are refused. The same local is passed as the cache and, through a pointer that
    // allows changes, as narrowable; it is freed on return.
    std::vector<double> owned = std::move(cache);
    return factorOneBlock(streams, lineCounts, G, n, M, gamma, rank, tolerance, owned, &owned,
                          progress, pivot);
}

std::vector<int32_t> tessfact_light(StreamList& streams, const std::vector<int32_t>& lineCounts,
                                    std::vector<double>& G, int32_t n, int32_t M, float gamma,
                                    int32_t& rank, float tolerance, PointCache&& cache,
                                    FactorProgress& progress, const PivotSettings& pivot) {
    PointCache owned = std::move(cache);
    // An empty plain cache, so that block.cache still points to a vector while the points come
    // through filled.
    const std::vector<double> none;
    return factorOneBlock(streams, lineCounts, G, n, M, gamma, rank, tolerance, none, nullptr,
                          progress, pivot, &owned);
}

std::string iterationLineText(int32_t k, int32_t maxRank) {
    return "nbre of iterations : " + std::to_string(k) + " | total = " + std::to_string(maxRank);
}

void writeIterationLine(std::ostream& out, int32_t k, int32_t maxRank) {
    // endl flushes, so the line shows while a long run goes on.
    out << iterationLineText(k, maxRank) << std::endl;
}

}  // namespace tess
