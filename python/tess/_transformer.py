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



# The parameters renamed to scikit-learn's names: old name, new name.
_RENAMED = {"max_rank": "n_components", "seed": "random_state"}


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
    n_components : int or None, the most columns (None: one per training
        point, so the factorisation runs until the tolerance stops it).
    gamma : float or "auto"
        "auto": tess.auto_gamma of the training points (1 / mean distance
        over the pairs of the first 1000).
    tol : float, stop when the residual trace is not above tol.
    pivot : "greedy" (the largest residual first) or "random" (each pivot
        drawn in proportion to the residuals, reproducible from
        random_state; usually the better approximation at a given rank on
        real data).
    random_state : int from 0 to 2**64 - 1, the seed of the random pivot
        rule. (A numpy Generator or RandomState is not taken: the draw is
        tess's own, the same on every machine.)
    verbose : bool or int, progress lines of fit on standard error when
        true (see tess.chi2_icd).
    n_jobs : None, -1 or int >= 1, the threads of fit and transform (as
        tess.chi2_icd takes it); any count gives the same bits.

    Every parameter is passed by name.

    The names max_rank and seed of earlier versions raise a TypeError that
    names n_components and random_state.

    Values must be non-negative (histograms, descriptors): fit and
    transform refuse negative values, as scikit-learn's chi2_kernel does
    (tess.chi2_icd accepts them and says what they mean). float32 input
    gives float32 features, float64 and integer input float64, always in C
    order; the factorisation itself computes in double whatever the input.
    C-ordered uint8, float32 and float64 input is read as it is, never
    copied to float64 (docs/python.md).

    Attributes
    ----------
    gamma_ : float, the gamma used.
    rank_ : int, the columns computed.
    ratio_ : float, residual trace / n after the last column.
    pivot_indices_ : (rank_,) int64, the rows of the training points chosen.
    pivots_ : (rank_, n_features_in_) float64, those points.
    factor_ : (rank_, rank_) float64, lower triangular L.
    """

    def __init__(
        self,
        *,
        n_components=100,
        gamma="auto",
        tol=0.0,
        pivot="greedy",
        random_state=0,
        verbose=False,
        n_jobs=None,
        **old_names,
    ):
        for old, new in _RENAMED.items():
            if old in old_names:
                raise TypeError(
                    f"ChiSquaredICD() takes {new}= in place of {old}= (scikit-learn's name)"
                )
        if old_names:
            raise TypeError(
                f"ChiSquaredICD() got an unexpected keyword argument {next(iter(old_names))!r}"
            )
        self.n_components = n_components
        self.gamma = gamma
        self.tol = tol
        self.pivot = pivot
        self.random_state = random_state
        self.verbose = verbose
        self.n_jobs = n_jobs

    def fit(self, X, y=None):
        """Factors the kernel matrix of the rows of X; returns self."""
        self._fit(X)
        return self

    def fit_transform(self, X, y=None):
        """fit(X), then the rows of the factor in the order of X."""
        X, factor, dtype = self._fit(X)
        Z = np.empty((X.shape[0], self.rank_), dtype=dtype)
        Z[factor.P] = factor.G[:, : self.rank_]
        return Z

    def transform(self, X):
        """K(X, pivots_) @ inv(factor_).T: (n, rank_), C order, float32 for
        float32 input and float64 otherwise (computed in double). For
        training points that are not pivots, bit for bit their rows of the
        factor (before the rounding to float32)."""
        check_is_fitted(self)
        dtype = _output_dtype(X)
        X = validate_data(self, X, reset=False, dtype=_CORE_DTYPES, order="C")
        check_non_negative(X, "ChiSquaredICD.transform")
        if self.rank_ == 0:
            return np.zeros((X.shape[0], 0), dtype=dtype)
        # The kernel against the pivots, then the elimination and scaling by
        # which the factorisation computes its rows (in the core).
        threads = arguments.n_jobs(self.n_jobs)
        Z = _core.chi2_features(X, self.pivots_, self.factor_, self.gamma_, threads)
        return np.ascontiguousarray(Z, dtype=dtype)

    def _fit(self, X):
        self._check_params()
        dtype = _output_dtype(X)
        X = validate_data(self, X, reset=True, dtype=_CORE_DTYPES, order="C")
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
            X,
            gamma,
            self.tol,
            self.n_components,
            pivot=self.pivot,
            seed=self.random_state,
            check_finite=False,
            verbose=self.verbose,
            n_jobs=self.n_jobs,
        )
        rank = factor.rank
        self.gamma_ = float(gamma)
        self.rank_ = rank
        self.ratio_ = factor.ratio
        self.pivot_indices_ = factor.P[:rank].copy()
        self.pivots_ = X[self.pivot_indices_].astype(np.float64)
        self.factor_ = np.asfortranarray(np.tril(factor.G[:rank, :rank]))
        return X, factor, dtype

    def _check_params(self):
        if isinstance(self.gamma, str):
            if self.gamma != "auto":
                raise ValueError(f"gamma must be a number or 'auto', got {self.gamma!r}")
        else:
            arguments.finite(self.gamma, "gamma")
        if self.n_components is not None:
            arguments.count(self.n_components, "n_components", 0)
        arguments.not_nan(self.tol, "tol")
        arguments.pivot_rule(self.pivot, self.random_state, "random_state")
        arguments.n_jobs(self.n_jobs)

    @property
    def _n_features_out(self):
        return self.rank_

    def _more_tags(self):
        return {"requires_positive_X": True, "preserves_dtype": [np.float64, np.float32]}

    def __sklearn_tags__(self):  # scikit-learn 1.6 and later
        tags = super().__sklearn_tags__()
        tags.input_tags.positive_only = True
        tags.transformer_tags.preserves_dtype = ["float64", "float32"]
        return tags


# The dtypes the core reads as they are (no copy); any other is converted to
# the first.
_CORE_DTYPES = [np.float64, np.float32, np.uint8]


def _output_dtype(X):
    """float32 for float32 input, float64 for everything else."""
    dtype = getattr(X, "dtype", None)
    return np.float32 if dtype == np.float32 else np.float64
