"""The calls of tess: factorisations, kernel matrices and descriptor folders."""

import logging
import os
from collections import namedtuple

from . import _arguments as arguments
from . import _core

Factor = namedtuple("Factor", ["G", "P", "rank", "ratio"])
Factor.__doc__ = """A pivoted incomplete Cholesky factor K[P][:, P] ~ G @ G.T.

G     (n, max_rank) float64, Fortran order; columns from rank on are 0.
P     (n,) int64, 0-based: row i of G belongs to point P[i].
rank  columns computed.
ratio residual trace / initial trace when the factorisation stopped.
"""

FolderFactor = namedtuple("FolderFactor", ["G", "P", "rank", "paths"])
FolderFactor.__doc__ = """The factor of a descriptor folder, as tessbatch writes it.

G      (n, rank) float64, Fortran order: the values of G_<files> in their order.
P      (n,) int64, 0-based: P + 1 is P_<files>.
rank   columns computed.
paths  the path list ("" where a file number has no file).
"""

logger = logging.getLogger("tess")


def _gamma(X, gamma):
    if isinstance(gamma, str):
        if gamma != "auto":
            raise ValueError(f"gamma must be a number or 'auto', got {gamma!r}")
        return auto_gamma(X, check_finite=False)
    return arguments.finite(gamma, "gamma")


def _max_rank(X, max_rank):
    if max_rank is None:
        return X.shape[0]
    return arguments.count(max_rank, "max_rank", 0)


def _factor(run, X, gamma, tol, max_rank, pivot, seed):
    """run(X, gamma, tol, max_rank, pivot, seed) on converted points X, as a Factor."""
    pivot, seed = arguments.pivot_rule(pivot, seed)
    # The core's fifth value, the pivot rule's rounds, is for the benchmarks.
    return Factor(
        *run(X, _gamma(X, gamma), arguments.not_nan(tol, "tol"), _max_rank(X, max_rank), pivot, seed)[:4]
    )


def _numeric_gamma(gamma, kernel):
    if isinstance(gamma, str):
        raise ValueError(f"gamma must be a number for the {kernel} kernel, got {gamma!r}")
    return gamma


def auto_gamma(X, *, check_finite=True):
    """1 / the mean chi-squared distance over the pairs i < j of the first
    min(n, 1000) rows of X, summed in double in pair order, rounded to single
    precision (returned as a float). The value of gamma="auto"."""
    X = arguments.points(X, check_finite=check_finite)
    return _core.auto_gamma(X)


def chi2_icd(X, gamma, tol=0.0, max_rank=None, *, pivot="greedy", seed=0, check_finite=True):
    """Pivoted incomplete Cholesky factor of the chi-squared kernel matrix
    exp(-gamma * sum((x - y)**2 / (x + y))) of the rows of X (n, M).

    gamma is a number or "auto" (see auto_gamma); max_rank None means n.
    Stops when the residual trace is not above tol, after max_rank columns,
    or when every point is a pivot. pivot "greedy" takes the largest
    residual first; "random" draws each pivot in proportion to the residuals
    from seed (0 to 2**64 - 1; the README gives the rule); "accelerated"
    draws them in rounds of proposals accepted by rejection, with the same
    distribution in far fewer rounds (docs/pivot-rules.md). Returns a Factor
    (G, P, rank, ratio), bit for bit tessfact(X.T, gamma, tol, max_rank,
    'pivot', pivot, 'seed', seed) with P shifted to 0-based.
    check_finite=False passes NaN and infinities on to the core.
    """
    X = arguments.points(X, check_finite=check_finite)
    return _factor(_core.chi2_icd, X, gamma, tol, max_rank, pivot, seed)


def rbf_icd(X, gamma, tol=0.0, max_rank=None, *, pivot="greedy", seed=0, check_finite=True):
    """As chi2_icd with the Gaussian kernel exp(-gamma * ||x - y||**2)
    (tessrbf)."""
    X = arguments.points(X, check_finite=check_finite)
    return _factor(_core.rbf_icd, X, _numeric_gamma(gamma, "Gaussian"), tol, max_rank, pivot, seed)


def pair_icd(X, split, gamma, tol=0.0, max_rank=None, *, pivot="greedy", seed=0, check_finite=True):
    """As chi2_icd with the mean of two chi-squared kernels, over the columns
    [0, split) and [split, M) (tesspair); 0 <= split <= M."""
    X = arguments.points(X, check_finite=check_finite)
    split = arguments.count(split, "split", 0, X.shape[1])
    return _factor(
        lambda X, *rest: _core.pair_icd(X, split, *rest),
        X,
        _numeric_gamma(gamma, "two-block"),
        tol,
        max_rank,
        pivot,
        seed,
    )


def chi2_gram(X, Y=None, gamma=None, *, check_finite=True):
    """The chi-squared kernel matrix of the rows of X against the rows of Y:
    K[i, j] = k(X[i], Y[j]). With Y None, the (n, n) Gram matrix of X, bit for
    bit tessgram(X.T, gamma) (diagonal 1.0, exactly symmetric); otherwise an
    (n_X, n_Y) array in Fortran order, every entry evaluated. gamma is a
    number or "auto" (auto_gamma of X), and must be given."""
    if gamma is None:
        raise TypeError("chi2_gram() needs gamma (a number or 'auto')")
    X = arguments.points(X, check_finite=check_finite)
    if Y is not None:
        Y = arguments.points(Y, "Y", check_finite=check_finite)
        if Y.shape[1] != X.shape[1]:
            raise ValueError(f"X has {X.shape[1]} columns but Y has {Y.shape[1]}")
    return _core.chi2_gram(X, Y, _gamma(X, gamma))


def _folder(folder):
    if not isinstance(folder, (str, os.PathLike)):
        raise TypeError(f"folder must be a path, got {folder!r}")
    folder = os.fspath(folder)
    if isinstance(folder, bytes):
        folder = os.fsdecode(folder)
    if not folder:
        raise ValueError("folder must not be empty")
    # File names are appended without a separator.
    return folder if folder.endswith("/") else folder + "/"


def _setting(value, name):
    if isinstance(value, str):
        return value
    return repr(arguments.real(value, name))


def _line_handler(log):
    """The callback for the core's lines: stage lines (standard error) to
    log(line) or the logger "tess" at INFO, the path list (standard output)
    to that logger at DEBUG."""

    def handle(stream, line):
        if stream == 2 and log is not None:
            log(line)
        elif stream == 2:
            logger.info("%s", line)
        else:
            logger.debug("%s", line)

    return handle


def factor_folder(
    folder, files=20, rank=50, memory="14", gamma=0.5, tol=0.0, *, pivot="greedy", seed=0, log=None
):
    """The out-of-core pipeline of tessbatch on the descriptor files
    folder/*NNN?sift_data numbered 1 to files: returns a FolderFactor
    (G, P, rank, paths) holding what tessbatch --dir folder --files files
    --rank rank --memory memory --gamma gamma --tolerance tol --pivot pivot
    --seed seed writes.

    memory is a size as tessbatch reads it ("14", "1.5", "500M"); gamma and
    tol are rounded to single precision from their decimal text (a number is
    written with repr first), as tessbatch does; gamma "auto" is chosen from
    the points as tessbatch --gamma auto does (auto_gamma of the first 1000,
    logged as "gamma : VALUE"). The progress lines go to
    log(line) when given, otherwise to the logger "tess" at INFO. Raises
    ValueError naming the folder, file and line at fault, MemoryError.
    """
    files = arguments.count(files, "files", 1)
    rank = arguments.count(rank, "rank", 0)
    if isinstance(memory, (int, float)) and not isinstance(memory, bool):
        memory = repr(memory)
    if not isinstance(memory, str):
        raise TypeError(f"memory must be a size such as '14' or '500M', got {memory!r}")
    pivot, seed = arguments.pivot_rule(pivot, seed, arguments.FOLDER_PIVOT_RULES)
    return FolderFactor(
        *_core.factor_folder(
            _folder(folder),
            files,
            rank,
            memory,
            _setting(gamma, "gamma"),
            _setting(tol, "tol"),
            pivot,
            seed,
            _line_handler(log),
        )
    )


def read_descriptors(folder, files=20, *, log=None):
    """The points of the descriptor files folder/*NNN?sift_data numbered 1
    to files, one row each in the order of the path list: an (n, M) float64
    array read by tessbatch's parser, with its errors (ValueError naming the
    file and line). Progress lines as for factor_folder."""
    files = arguments.count(files, "files", 1)
    return _core.read_descriptors(_folder(folder), files, _line_handler(log))
