"""Argument checks and conversions shared by the functions of tess.

Points are the rows of a 2-D array; the C++ core reads them as C-ordered
float64 (one point after another), so other real dtypes and Fortran order are
converted here, and an array that already is C-ordered float64 is passed on
as it is.
"""

import math
import numbers

import numpy as np


def points(X, name="X", check_finite=True):
    """X as a C-ordered float64 array of shape (n, M) with n, M >= 1.

    Raises TypeError for sparse matrices and non-real dtypes, ValueError for
    another number of dimensions, an empty array, or (check_finite) NaN or
    infinite values.
    """
    if _is_sparse(X):
        raise TypeError(f"{name}: sparse input is not supported; pass a dense array")
    array = np.asarray(X)
    if array.dtype.kind not in "biuf":
        raise TypeError(f"{name} must hold real numbers, got dtype {array.dtype}")
    if array.ndim != 2:
        raise ValueError(
            f"{name} must be a 2-D array of shape (n_points, n_features), "
            f"got {array.ndim} dimension(s) of shape {array.shape}"
        )
    if array.shape[0] == 0 or array.shape[1] == 0:
        raise ValueError(f"{name} is empty: shape {array.shape}, at least one point and one feature needed")
    if max(array.shape) > 2**31 - 1:
        raise ValueError(f"{name} has more than 2147483647 rows or columns: shape {array.shape}")
    array = np.ascontiguousarray(array, dtype=np.float64)
    if check_finite and not np.isfinite(array).all():
        raise ValueError(f"{name} contains NaN or infinity")
    return array


def real(value, name):
    """A real number (not bool) as a float; TypeError otherwise."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, got {value!r}")
    return float(value)


def finite(value, name):
    """A finite real number as a float."""
    number = real(value, name)
    if not math.isfinite(number):
        raise ValueError(f"{name} must be a finite number, got {value!r}")
    return number


def not_nan(value, name):
    """A real number that is not NaN, as a float."""
    number = real(value, name)
    if math.isnan(number):
        raise ValueError(f"{name} must not be NaN")
    return number


def count(value, name, low, high=2**31 - 1):
    """An integer (not bool) from low to high; TypeError or ValueError otherwise."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, got {value!r}")
    number = int(value)
    if not low <= number <= high:
        raise ValueError(f"{name} must be from {low} to {high}, got {number}")
    return number


# The most threads the core takes (its kMaxThreads).
MAX_THREADS = 4096


def n_jobs(value):
    """scikit-learn's n_jobs as the core's thread count: None -> 0 (the
    default: TESS_THREADS, OMP_NUM_THREADS or threadpoolctl's limit, else the
    processors), -1 -> -1 (every permitted processor), k >= 1 -> k.
    TypeError or ValueError naming n_jobs otherwise."""
    if value is None:
        return 0
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"n_jobs must be None or an integer, got {value!r}")
    number = int(value)
    if number == 0 or number < -1 or number > MAX_THREADS:
        raise ValueError(
            f"n_jobs must be None, -1 (every processor) or a thread count from 1 to "
            f"{MAX_THREADS}, got {number}"
        )
    return number


PIVOT_RULES = ("greedy", "random", "accelerated")
FOLDER_PIVOT_RULES = ("greedy", "random")  # the out-of-core pipeline's


def pivot_rule(pivot, seed, seed_name="seed", rules=PIVOT_RULES):
    """(pivot, seed) checked: pivot one of rules (ValueError, or TypeError
    for a non-string), seed an integer from 0 to 2**64 - 1 (its errors name
    it seed_name)."""
    if not isinstance(pivot, str) or pivot not in rules:
        names = ", ".join(repr(r) for r in rules[:-1]) + " or " + repr(rules[-1])
        error = ValueError if isinstance(pivot, str) else TypeError
        raise error(f"pivot must be {names}, got {pivot!r}")
    return pivot, count(seed, seed_name, 0, 2**64 - 1)


def _is_sparse(X):
    try:
        import scipy.sparse
    except ImportError:
        return False
    return scipy.sparse.issparse(X)
