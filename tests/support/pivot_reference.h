// The random pivot rule written again from its definition, apart from the
// library's: a sequential SplitMix64 generator (one output a pivot choice,
// from iteration 0 on), the draw over prefix sums, and a plain in-memory
// factorisation loop that uses them, to check every path against.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tess::test {

// SplitMix64 as published: the state grows by 0x9E3779B97F4A7C15 before
// each output, which is the state mixed.
class SplitMix64 {
  public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t next();
    // The top 53 bits of the next output as a double in [0, 1).
    double nextUnit();

  private:
    uint64_t state_;
};

// The random rule's pivot among positions [k, n) of residual for the unit
// draw u, or -1 when the positive residuals sum to 0 or to infinity (the
// greedy rule decides then).
int32_t referenceDraw(const std::vector<double>& residual, int32_t k, double u);

// The greedy rule: the lowest position of the strictly largest residual
// above 0.0 in [k, n), or k when there is none.
int32_t referenceGreedy(const std::vector<double>& residual, int32_t k);

struct ReferenceFactor {
    std::vector<double> G;       // n x maxrank, column-major
    std::vector<int32_t> order;  // 0-based point of each position
    int32_t rank = 0;
    double ratio = 0.0;
};

// The in-memory factorisation in double of n points whose kernel values
// kernel(pivot point, other point) are given, with the random rule from seed
// (the greedy one when seed is empty).
ReferenceFactor referenceFactor(const std::function<double(int32_t, int32_t)>& kernel, int32_t n,
                                double tol, int32_t maxrank, const uint64_t* seed);

// A pivot rule of referenceLoop: the position of step k's pivot among
// [k, n), given the factor so far (columns 0..k-1, order) and the residuals
// in position order. Asked only when a step follows.
using ReferenceRule = std::function<int32_t(const ReferenceFactor& f,
                                            const std::vector<double>& residual, int32_t k)>;

// The loop of referenceFactor with any pivot rule.
ReferenceFactor referenceLoop(const std::function<double(int32_t, int32_t)>& kernel, int32_t n,
                              double tol, int32_t maxrank, const ReferenceRule& choose);

}  // namespace tess::test
