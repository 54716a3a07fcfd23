"""Argument checks and conversions shared by the functions of tess.

Points are the rows of a 2-D array; the C++ core reads C-ordered uint8,
float32 and float64 arrays (one point after another) in their own memory, so
such an array is passed on as it is. Another layout (Fortran order, strided)
is copied once in its own dtype; other real dtypes are converted once, to
float32 where that holds every value exactly (bool and integers of 8 or 16
bits, float16), else to float64. No dtype is ever widened to float64 for the
core's sake: a value and its float64 widening give the same bits.
"""

import math
import numbers

import numpy as np


# The dtypes the core reads as they are.
CORE_DTYPES = (np.dtype(np.uint8), np.dtype(np.float32), np.dtype(np.float64))

# Elements checked for NaN and infinity at a time (bounds the check's
# temporary array).
_FINITE_BLOCK = 1 << 20


def core_dtype(dtype):
    """The dtype the core takes an array of dtype in (see the module text)."""
    dtype = np.dtype(dtype)
    native = np.dtype(dtype.newbyteorder("=").type)
    if native in CORE_DTYPES:
        return native
    if dtype.kind in "biu" and dtype.itemsize <= 2 or native == np.float16:
        return np.dtype(np.float32)
    return np.dtype(np.float64)


def points(X, name="X", check_finite=True):
    """X as a C-ordered uint8, float32 or float64 array of shape (n, M) with
    n, M >= 1: X itself when it already is one (no copy), else one copy in
    core_dtype(X.dtype).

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
    target = core_dtype(array.dtype)
    if array.dtype != target or not array.flags.c_contiguous:
        array = np.ascontiguousarray(array, dtype=target)
    if check_finite and array.dtype.kind == "f" and not _all_finite(array):
        raise ValueError(f"{name} contains NaN or infinity")
    return array


def _all_finite(array):
    """True when no element of the C-ordered 2-D array is NaN or infinite,
    checked a block of rows at a time."""
    rows = max(1, _FINITE_BLOCK // array.shape[1])
    return all(np.isfinite(array[i : i + rows]).all() for i in range(0, array.shape[0], rows))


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
