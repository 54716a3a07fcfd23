/// @file chi2_map.hpp
/// Features whose inner products approximate the chi-squared kernel, for a
/// linear model: fit on training points, transform new ones.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "settings.hpp"

namespace tess {

/// The settings of a ChiSquaredMap.
struct MapSettings {
    /// The kernel parameter; empty: autoGamma of the training points.
    std::optional<double> gamma;
    /// The factorisation's stopping and pivot rules (at most 100 columns,
    /// greedy pivots unless set otherwise).
    FactorSettings factor;
};

/// Features Z with Z Z^T ~ the chi-squared kernel matrix, from a pivoted
/// incomplete Cholesky factorisation of the training points (chi2Factor).
///
/// fit() keeps the pivot points and the lower triangular factor L of the
/// kernel on the pivots (L L^T = K(pivots, pivots)); transform() returns
/// K(X, pivots) L^-T, computed by the same elimination steps as the
/// factorisation; fitTransform() returns the rows of the factor itself in
/// the order of the training points. Features are point-major: n x rank(),
/// row i (the features of point i) at i * rank(). The bits equal those of
/// the Python transformer tess.ChiSquaredICD with the same settings.
///
/// Values must be finite and non-negative (histograms, descriptors), as the
/// Python transformer requires. transform() does not change the map.
class ChiSquaredMap {
  public:
    /// A map that has not been fitted.
    explicit ChiSquaredMap(MapSettings settings = {});

    /// Factors the kernel matrix of the n points of X (m values each,
    /// point-major) and keeps what transform() needs; returns *this.
    /// Allocates the factor (n x maxRank doubles) while it runs.
    /// @throws std::invalid_argument n below 1 or above 2^31 - 1, m below 0,
    ///   X null, a value negative, NaN or infinite (what() names the point
    ///   and feature), fewer than 2 points for an automatic gamma, a gamma
    ///   that is not finite, maxRank below 0, tol NaN, a bad TESS_THREADS.
    /// @throws std::bad_alloc
    ChiSquaredMap& fit(const double* X, int64_t n, int32_t m);

    /// fit(X, n, m), then the rows of the factor in the order of X:
    /// n x rank() doubles, point-major.
    /// @throws what fit() throws.
    std::vector<double> fitTransform(const double* X, int64_t n, int32_t m);

    /// The features of the n points of X (m values each, point-major): n x
    /// rank() doubles, point-major. For a training point that is not a
    /// pivot, bit for bit its row of fitTransform().
    /// @throws std::logic_error the map has not been fitted.
    /// @throws std::invalid_argument n below 0 or above 2^31 - 1, m not the
    ///   training points' feature size, X null with n > 0, a value negative,
    ///   NaN or infinite, a bad TESS_THREADS.
    /// @throws std::bad_alloc
    std::vector<double> transform(const double* X, int64_t n, int32_t m) const;

    /// Whether fit() has succeeded.
    bool fitted() const { return fitted_; }
    /// The settings given.
    const MapSettings& settings() const { return settings_; }
    /// The gamma used (given, or chosen from the training points).
    double gamma() const { return gamma_; }
    /// The number of features: the columns computed.
    int32_t rank() const { return rank_; }
    /// Residual trace over n when the factorisation stopped.
    double ratio() const { return ratio_; }
    /// The feature size of the training points.
    int32_t featureSize() const { return m_; }
    /// The 0-based indices of the pivots among the training points, in the
    /// order they were chosen (rank() entries).
    const std::vector<int64_t>& pivotIndices() const { return pivotIndices_; }
    /// The pivot points: rank() x featureSize(), point-major.
    const std::vector<double>& pivots() const { return pivots_; }
    /// L: rank() x rank(), column-major, lower triangular (zeros above).
    const std::vector<double>& triangle() const { return triangle_; }

  private:
    MapSettings settings_;
    bool fitted_ = false;
    double gamma_ = 0.0;
    int32_t rank_ = 0;
    double ratio_ = 0.0;
    int32_t m_ = 0;
    std::vector<int64_t> pivotIndices_;
    std::vector<double> pivots_;
    std::vector<double> triangle_;
};

}  // namespace tess
