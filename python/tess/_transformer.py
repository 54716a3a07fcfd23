"""ChiSquaredICD: features from the pivoted incomplete Cholesky factor of the
chi-squared kernel, for scikit-learn pipelines."""

import numpy as np
from sklearn.base import BaseEstimator, ClassNamePrefixFeaturesOutMixin, TransformerMixin
from sklearn.utils.validation import check_is_fitted, check_non_negative

from . import _arguments as arguments
from . import _core
from ._functions import auto_gamma, chi2_icd

try:  # scikit-learn 1.6 and later
    from sklearn.utils.validation import validate_data
except ImportError:  # earlier releases: the estimator's own method

    def validate_data(estimator, X, **options):
        return estimator._validate_data(X, **options)



class ChiSquaredICD(ClassNamePrefixFeaturesOutMixin, TransformerMixin, BaseEstimator):
    """Features Z with Z @ Z.T ~ the chi-squared kernel matrix
    exp(-gamma * sum((x - y)**2 / (x + y))), from a pivoted incomplete
    Cholesky factorisation of the training points (tess.chi2_icd).

    fit(X) keeps the pivot points and the triangular factor L of the kernel
    on the pivots (L @ L.T = K(pivots, pivots)); transform(X_new) returns
    K(X_new, pivots) @ inv(L).T, rank_ columns, by the same elimination steps
    as the factorisation; fit_transform(X) returns the rows of the factor
    itself, in the order of X (transform of the training points gives the
    same bits, except in the pivots' own rows: the same to rounding).

    Parameters
    ----------
    gamma : float or "auto"
        "auto": tess.auto_gamma of the training points (1 / mean distance
        over the pairs of the first 1000).
    max_rank : int, the most columns.
    tol : float, stop when the residual trace is not above tol.
    pivot : "greedy" (the largest residual first) or "random" (each pivot
        drawn in proportion to the residuals, reproducible from seed;
        usually the better approximation at a given rank on real data).
    seed : int from 0 to 2**64 - 1, for the random pivot rule.

    Values must be non-negative (histograms, descriptors).

    Attributes
    ----------
    gamma_ : float, the gamma used.
    rank_ : int, the columns computed.
    ratio_ : float, residual trace / n after the last column.
    pivot_indices_ : (rank_,) int64, the rows of the training points chosen.
    pivots_ : (rank_, n_features_in_) float64, those points.
    factor_ : (rank_, rank_) float64, lower triangular L.
    """

    def __init__(self, gamma="auto", max_rank=100, tol=0.0, pivot="greedy", seed=0):
        self.gamma = gamma
        self.max_rank = max_rank
        self.tol = tol
        self.pivot = pivot
        self.seed = seed

    def fit(self, X, y=None):
        """Factors the kernel matrix of the rows of X; returns self."""
        self._fit(X)
        return self

    def fit_transform(self, X, y=None):
        """fit(X), then the rows of the factor in the order of X."""
        X, factor = self._fit(X)
        Z = np.empty((X.shape[0], self.rank_))
        Z[factor.P] = factor.G[:, : self.rank_]
        return Z

    def transform(self, X):
        """K(X, pivots_) @ inv(factor_).T: (n, rank_) float64, Fortran order.
        For training points that are not pivots, bit for bit their rows of
        the factor."""
        check_is_fitted(self)
        X = validate_data(self, X, reset=False, dtype=np.float64, order="C")
        check_non_negative(X, "ChiSquaredICD.transform")
        if self.rank_ == 0:
            return np.zeros((X.shape[0], 0))
        # The kernel against the pivots, then the elimination and scaling by
        # which the factorisation computes its rows (in the core).
        return _core.chi2_features(X, self.pivots_, self.factor_, self.gamma_)

    def _fit(self, X):
        self._check_params()
        X = validate_data(self, X, reset=True, dtype=np.float64, order="C")
        check_non_negative(X, "ChiSquaredICD.fit")
        if isinstance(self.gamma, str):
            if X.shape[0] < 2:
                raise ValueError(
                    f"gamma='auto' needs at least 2 samples, got {X.shape[0]} sample"
                )
            gamma = auto_gamma(X, check_finite=False)
        else:
            gamma = self.gamma
        factor = chi2_icd(
            X, gamma, self.tol, self.max_rank, pivot=self.pivot, seed=self.seed, check_finite=False
        )
        rank = factor.rank
        self.gamma_ = float(gamma)
        self.rank_ = rank
        self.ratio_ = factor.ratio
        self.pivot_indices_ = factor.P[:rank].copy()
        self.pivots_ = X[self.pivot_indices_]
        self.factor_ = np.asfortranarray(np.tril(factor.G[:rank, :rank]))
        return X, factor

    def _check_params(self):
        if isinstance(self.gamma, str):
            if self.gamma != "auto":
                raise ValueError(f"gamma must be a number or 'auto', got {self.gamma!r}")
        else:
            arguments.finite(self.gamma, "gamma")
        arguments.count(self.max_rank, "max_rank", 0)
        arguments.not_nan(self.tol, "tol")
        arguments.pivot_rule(self.pivot, self.seed)

    @property
    def _n_features_out(self):
        return self.rank_

    def _more_tags(self):
        return {"requires_positive_X": True, "preserves_dtype": [np.float64]}
