/*
 * Builds a pivoted incomplete Cholesky factor of the kernel matrix one column at a time, entirely
 * in memory, as the expected result for the engine's tests. Each turn of the loop swaps the chosen
 * pivot into position k, fills column k of G, then recomputes the residuals, whose sum is the
 * trace that decides whether to go on. Rows of G and residuals are indexed by position, and pos
 * maps a position back to its point in X.
 */
#include "icd_oracle.h"

#include <cmath>
#include <utility>

#include "accelerated_reference.h"
#include "pivot_reference.h"

namespace tess::test {
namespace {

double kernel(const double* a, const double* b, int32_t m, float gamma, bool single) {
    float d = 0.0f;
    double dd = 0.0;
    for (int32_t f = 0; f < m; ++f) {
        double s = a[f] + b[f];
        // Two zero values would give 0/0; with 1.0 the term is 0. Otherwise, values 1 and 3 add
        // 4/4 = 1.
        if (s == 0.0) s = 1.0;
        const double term = (a[f] - b[f]) * (a[f] - b[f]) / s;
        if (single)
            d = static_cast<float>(static_cast<double>(d) + term);
        else
            dd = dd + term;
    }
    if (!single) return std::exp(-static_cast<double>(gamma) * dd);
    // The product is taken in float and only then widened, since a double product could change the
    // last bits.
    const float negGamma = -gamma;
    const float e = negGamma * d;
    return std::exp(static_cast<double>(e));
}

}  // namespace

OracleResult oracleFactor(const std::vector<double>& X, int32_t n, int32_t m, float gamma,
                          int32_t maxRank, float tolerance, bool single, const uint64_t* randomSeed,
                          const AcceleratedOracle* accelerated) {
    OracleResult out;
    out.G.assign(static_cast<size_t>(n) * static_cast<size_t>(maxRank), 0.0);
    auto G = [&](int32_t i, int32_t t) -> double& {
        return out.G[static_cast<size_t>(t) * static_cast<size_t>(n) + static_cast<size_t>(i)];
    };
    auto point = [&](int32_t g) { return X.data() + static_cast<size_t>(g) * m; };
    auto round = [single](double v) {
        return single ? static_cast<double>(static_cast<float>(v)) : v;
    };

    std::vector<int32_t> pos(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) pos[i] = i;
    std::vector<double> residual(static_cast<size_t>(n), 1.0);
    const std::vector<double> diagonal(static_cast<size_t>(n), 1.0);
    double trace = round(static_cast<double>(n));
    SplitMix64 draws(randomSeed ? *randomSeed : 0);
    // The random rule's pivot from position k on, or greedy when it has none.
    ReferenceRounds rounds(n, maxRank, accelerated ? accelerated->seed : 0,
                           accelerated ? accelerated->fixed : 0);
    // Accelerated settings win over a random seed; a negative draw falls back to the greedy
    // choice.
    auto drawn = [&](int32_t k, int32_t greedy) {
        if (accelerated)
            return rounds.pivot(residual, k, greedy, [&](int32_t pq, int32_t pl) {
                double v =
                    pq == pl ? 1.0 : kernel(point(pos[pl]), point(pos[pq]), m, gamma, single);
                for (int32_t t = 0; t < k; ++t) v = v - G(pq, t) * G(pl, t);
                return v;
            });
        if (!randomSeed) return greedy;
        const int32_t d = referenceDraw(residual, k, draws.nextUnit());
        return d < 0 ? greedy : d;
    };
    int32_t p = drawn(0, 0);
    int32_t k = 0;

    while (trace > tolerance && k < maxRank && k < n) {
        if (p != k) {
            std::swap(pos[k], pos[p]);
            for (int32_t t = 0; t <= k; ++t) {
                const double toP = G(k, t);
                // Only the row moving up to k is rounded; the displaced row keeps its double
                // values, and without a swap nothing is rounded.
                G(k, t) = round(G(p, t));
                G(p, t) = toP;
            }
        }
        // The residuals were not swapped, so the pivot's is still at p.
        G(k, k) = std::sqrt(residual[p]);
        for (int32_t i = k + 1; i < n; ++i)
            G(i, k) = kernel(point(pos[k]), point(pos[i]), m, gamma, single);
        for (int32_t t = 0; t < k; ++t)
            for (int32_t i = k + 1; i < n; ++i) G(i, k) = G(i, k) - G(k, t) * G(i, t);
        for (int32_t i = k + 1; i < n; ++i) G(i, k) = G(i, k) / G(k, k);

        trace = 0.0;
        double best = 0.0;
        // Stays k + 1 when no residual exceeds 0.0 (zeros or NaN); on ties the strict comparison
        // keeps the lowest position.
        p = k + 1;
        for (int32_t i = k + 1; i < n; ++i) {
            // Restarts from the diagonal each time, rounding after every subtraction.
            double r = round(diagonal[pos[i]]);
            for (int32_t t = 0; t <= k; ++t) r = round(r - G(i, t) * G(i, t));
            residual[i] = r;
            if (r > best) {
                best = r;
                p = i;
            }
            trace = round(trace + r);
        }
        // Column k is finished, so k + 1 columns count here.
        p = drawn(k + 1, p);
        ++k;
    }
    out.P.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) out.P[i] = pos[i] + 1;
    out.rank = k;
    out.rounds = rounds.rounds;
    out.proposals = rounds.proposals;
    out.accepted = rounds.accepted;
    return out;
}

}  // namespace tess::test
