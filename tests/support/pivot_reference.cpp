/*
 * Factorises a kernel matrix with unit diagonal in plain loops, one pivot and one column of G at a
 * time. referenceLoop asks a rule for each pivot, swaps it into place, fills the column and
 * recomputes the residuals that the next choice is made from. referenceFactor supplies the rule:
 * the greedy one without a seed, otherwise a draw from a generator that lasts for the whole run.
 */
#include "pivot_reference.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tess::test {

uint64_t SplitMix64::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double SplitMix64::nextUnit() {
    return std::ldexp(static_cast<double>(next() >> 11), -53);
}

int32_t referenceDraw(const std::vector<double>& residual, int32_t k, double u) {
    // The running sums over the positive residuals, with their positions.
    std::vector<double> sums;
    // Holds the position belonging to each entry of sums, as positions without a positive residual
    // are left out.
    std::vector<int32_t> positions;
    double sum = 0.0;
    for (size_t j = static_cast<size_t>(k); j < residual.size(); ++j) {
        if (residual[j] > 0.0) {
            sum += residual[j];
            sums.push_back(sum);
            positions.push_back(static_cast<int32_t>(j));
        }
    }
    if (sums.empty() || std::isinf(sum) || !(sum > 0.0)) return -1;
    // With residuals 0.5, 0, 0.25, 0.25 and k = 0 the sums are 0.5, 0.75, 1 at positions 0, 2, 3.
    // A u of 0.5 gives t = 0.5, the first sum above it is 0.75, and the pivot is position 2.
    const double t = u * sum;
    // Sums never decrease: the first one above t.
    const auto above = std::upper_bound(sums.begin(), sums.end(), t);
    // No sum lies above t when u * sum rounds up to sum, as it can for a denormal sum. The last
    // positive position is taken then.
    return above == sums.end() ? positions.back() : positions[above - sums.begin()];
}

int32_t referenceGreedy(const std::vector<double>& residual, int32_t k) {
    int32_t best = k;
    double largest = 0.0;
    for (size_t j = static_cast<size_t>(k); j < residual.size(); ++j)
        if (residual[j] > largest) {
            // The strict comparison keeps the lowest position among equal residuals and passes
            // over NaN.
            largest = residual[j];
            best = static_cast<int32_t>(j);
        }
    return best;
}

ReferenceFactor referenceFactor(const std::function<double(int32_t, int32_t)>& kernel, int32_t n,
                                double tol, int32_t maxrank, const uint64_t* seed) {
    SplitMix64 draws(seed ? *seed : 0);
    return referenceLoop(
        kernel, n, tol, maxrank,
        [&](const ReferenceFactor&, const std::vector<double>& residual, int32_t k) {
            if (!seed) return referenceGreedy(residual, k);
            // The output is used up even when the draw returns -1, so a greedy step does not shift
            // the draws of later steps.
            const int32_t drawn = referenceDraw(residual, k, draws.nextUnit());
            return drawn < 0 ? referenceGreedy(residual, k) : drawn;
        });
}

ReferenceFactor referenceLoop(const std::function<double(int32_t, int32_t)>& kernel, int32_t n,
                              double tol, int32_t maxrank, const ReferenceRule& choose) {
    ReferenceFactor f;
    const size_t N = static_cast<size_t>(n);
    // Sized for maxrank, so columns from the reached rank on stay zero.
    f.G.assign(N * static_cast<size_t>(maxrank), 0.0);
    auto G = [&](int32_t i, int32_t t) -> double& { return f.G[static_cast<size_t>(t) * N + i]; };
    f.order.resize(N);
    for (int32_t i = 0; i < n; ++i) f.order[i] = i;
    std::vector<double> residual(N, 1.0);

    const double T = static_cast<double>(n);
    double R = T;
    int32_t k = 0;
    while (R > tol && k < maxrank && k < n) {
        const int32_t p = choose(f, residual, k);
        std::swap(f.order[k], f.order[p]);
        std::swap(residual[k], residual[p]);
        // Row i of G belongs to the point at position i, so the finished columns must follow the
        // swap of order and residual.
        for (int32_t t = 0; t < k; ++t) std::swap(G(k, t), G(p, t));
        G(k, k) = std::sqrt(residual[k]);
        R = 0.0;
        for (int32_t j = k + 1; j < n; ++j) {
            double v = kernel(f.order[k], f.order[j]);
            // Subtracted one column at a time in rising order; another order could round
            // differently.
            for (int32_t t = 0; t < k; ++t) v = v - G(j, t) * G(k, t);
            G(j, k) = v / G(k, k);
            // Starts again from the diagonal value 1 instead of updating the old residual. In the
            // first step a kernel value of 0.6 gives G = 0.6 and a residual of about 0.64.
            double r = 1.0;
            for (int32_t t = 0; t <= k; ++t) r = r - G(j, t) * G(j, t);
            residual[j] = r;
            R = R + r;
        }
        ++k;
    }
    f.rank = k;
    f.ratio = R / T;
    return f;
}

}  // namespace tess::test
