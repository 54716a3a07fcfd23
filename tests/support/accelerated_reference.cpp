#include "accelerated_reference.h"

#include <algorithm>
#include <cmath>

namespace tess::test {
namespace {

constexpr double kMostProposals = 1024.0;

}  // namespace

int32_t ReferenceRounds::pivot(const std::vector<double>& residual, int32_t k, int32_t greedy,
                               const std::function<double(int32_t, int32_t)>& block) {
    auto pop = [&] {
        while (next_ < pending_.size()) {
            const int32_t p = pending_[next_++];
            if (residual[p] > 0.0) return p;
        }
        return -1;
    };
    int32_t p = pop();
    if (p < 0) {
        pending_.clear();
        next_ = 0;
        draw(residual, k, block);
        ++rounds;
        p = pop();
        if (p < 0) p = greedy;
    }
    // The loop swaps positions k and p: a pending pivot at k moves.
    for (size_t i = next_; i < pending_.size(); ++i)
        if (pending_[i] == k) pending_[i] = p;
    return p;
}

// Round `rounds` over positions [k, n): its accepted positions in pending_.
void ReferenceRounds::draw(const std::vector<double>& residual, int32_t k,
                           const std::function<double(int32_t, int32_t)>& block) {
    const int32_t n = n_, maxrank = maxrank_, fixed = fixed_, round = rounds;
    const double proposedBefore = lastProposed_, acceptedBefore = lastAccepted_;
    lastProposed_ = lastAccepted_ = 0.0;
    double S = 0.0;
    for (int32_t j = k; j < n; ++j)
        if (residual[j] > 0.0) S += residual[j];
    if (!(S > 0.0) || std::isinf(S)) return;
    // One and a half times the columns still to do, over the last
    // round's acceptance rate, rounded up (exact in double here).
    const double q = maxrank - k;
    double want = std::ceil(1.5 * q);
    if (acceptedBefore > 0.0) want = std::ceil(3.0 * q * proposedBefore / (2.0 * acceptedBefore));
    want = fixed > 0 ? fixed : std::min(want, kMostProposals);
    const int32_t b = static_cast<int32_t>(std::max(1.0, std::min(want, double(n - k))));
    // The round's key is the (round + 1)-th output from seed; its draws
    // the outputs from the key, proposal and acceptance in turn.
    SplitMix64 keys(seed_);
    uint64_t key = 0;
    for (int32_t r = 0; r <= round; ++r) key = keys.next();
    SplitMix64 units(key);
    std::vector<int32_t> position(b);
    std::vector<double> accept(b);
    for (int32_t i = 0; i < b; ++i) {
        position[i] = referenceDraw(residual, k, units.nextUnit());
        accept[i] = units.nextUnit();
    }
    // H[q][l], q >= l: the proposals' residual block, the residuals on
    // its diagonal, updated whole after each acceptance.
    std::vector<std::vector<double>> H(b, std::vector<double>(b, 0.0));
    for (int32_t q = 0; q < b; ++q)
        for (int32_t l = 0; l <= q; ++l) {
            const int32_t pq = position[q], pl = position[l];
            H[q][l] = q == l ? residual[pq] : block(pq, pl);
        }
    std::vector<int32_t> accepted;
    int32_t examined = 0;
    for (int32_t i = 0; i < b && static_cast<int32_t>(accepted.size()) < maxrank - k; ++i) {
        examined = i + 1;
        bool seen = false;
        for (int32_t a : accepted) seen = seen || position[a] == position[i];
        if (seen || !(accept[i] < H[i][i] / residual[position[i]])) continue;
        accepted.push_back(i);
        const double p = H[i][i];
        for (int32_t l = i + 1; l < b; ++l) {
            const double c = H[l][i] / p;
            for (int32_t q = l; q < b; ++q) H[q][l] = H[q][l] - H[q][i] * c;
        }
    }
    proposals += examined;
    this->accepted += static_cast<int64_t>(accepted.size());
    lastProposed_ = examined;
    lastAccepted_ = static_cast<double>(accepted.size());
    for (int32_t a : accepted) pending_.push_back(position[a]);
}

AcceleratedReference referenceAccelerated(const std::function<double(int32_t, int32_t)>& kernel,
                                          int32_t n, double tol, int32_t maxrank, uint64_t seed,
                                          int32_t fixed) {
    AcceleratedReference out;
    ReferenceRounds rounds(n, maxrank, seed, fixed);
    out.factor = referenceLoop(
        kernel, n, tol, maxrank,
        [&](const ReferenceFactor& f, const std::vector<double>& residual, int32_t k) {
            const size_t N = static_cast<size_t>(n);
            auto G = [&](int32_t i, int32_t t) { return f.G[static_cast<size_t>(t) * N + i]; };
            return rounds.pivot(residual, k, referenceGreedy(residual, k),
                                [&](int32_t pq, int32_t pl) {
                                    double v = pq == pl ? 1.0 : kernel(f.order[pl], f.order[pq]);
                                    for (int32_t t = 0; t < k; ++t) v = v - G(pq, t) * G(pl, t);
                                    return v;
                                });
        });
    out.rounds = rounds.rounds;
    out.proposals = rounds.proposals;
    out.accepted = rounds.accepted;
    return out;
}

}  // namespace tess::test
