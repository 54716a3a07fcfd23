/// @file settings.hpp
/// The settings that the factorisations share.
#pragma once

#include <cstdint>

namespace tess {

/// How each pivot of a factorisation is chosen.
enum class PivotRule {
    /// The point with the largest residual, the lowest index on a tie.
    Greedy,
    /// A point drawn in proportion to the residuals, reproducible from the
    /// seed; usually the better approximation at a given rank on real data.
    Random,
};

/// The stopping rules and the pivot rule of an in-memory factorisation.
struct FactorSettings {
    /// The most columns of the factor (0 or more).
    int32_t maxRank = 100;
    /// Stop once the residual trace is not above this bound (not NaN).
    double tol = 0.0;
    /// How each pivot is chosen.
    PivotRule pivot = PivotRule::Greedy;
    /// The random rule's draws depend on this and on nothing else.
    uint64_t seed = 0;
};

}  // namespace tess
