"""The calls of tess: factorisations, kernel matrices and descriptor folders."""

import os
from collections import namedtuple

import numpy as np

from . import _arguments as arguments
from . import _core
from . import _progress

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


def _factor(run, X, gamma, tol, max_rank, pivot, seed, verbose=False, progress=None, n_jobs=None):
    """run(X, gamma, tol, max_rank, pivot, seed, progress=hook, threads=t) on
    converted points X, as a Factor, with the progress lines of
    verbose/progress and the threads of n_jobs."""
    pivot, seed = arguments.pivot_rule(pivot, seed)
    threads = arguments.n_jobs(n_jobs)
    gamma, tol, max_rank = _gamma(X, gamma), arguments.not_nan(tol, "tol"), _max_rank(X, max_rank)
    sink = _progress.line_sink(verbose, progress)
    # The core's fifth value, the pivot rule's rounds, is for the benchmarks.
    if sink is None:
        return Factor(*run(X, gamma, tol, max_rank, pivot, seed, threads=threads)[:4])
    columns = _progress.ColumnProgress(sink, X.shape[0], X.shape[1], min(max_rank, X.shape[0]))
    try:
        factor = Factor(
            *run(X, gamma, tol, max_rank, pivot, seed, progress=columns, threads=threads)[:4]
        )
    except BaseException:
        columns.close()
        raise
    columns.finish(factor.rank, factor.ratio)
    return factor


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


_NEGATIVE_VALUES = """
    Negative values are allowed: each term (x - y)**2 / (x + y) divides by
    x + y as it is, which may be negative or zero (1.0 where it is exactly
    0.0), so a distance may be negative and a kernel value above 1.
    ChiSquaredICD refuses negative values, as scikit-learn's chi2_kernel
    does."""

_PROGRESS = """
    verbose=True writes progress lines to standard error (one line updated
    in place on a terminal, a line every 5 s otherwise) with the columns
    done, the residual trace and the time left: column k costs
    (n - k - 1) * M kernel terms and (n - k - 1) * 2k multiply-adds, the
    cost of each fitted to the times of the columns done;
    progress=callable receives those lines (at most one a second, and a
    last one) instead. Ctrl-C (KeyboardInterrupt), or an exception raised
    by progress, stops the factorisation after the current column and is
    raised (the core looks for both every 0.05 s)."""


def chi2_icd(
    X, gamma, tol=0.0, max_rank=None, *, pivot="greedy", seed=0, check_finite=True, verbose=False, progress=None,
    n_jobs=None,
):
    """Pivoted incomplete Cholesky factor of the chi-squared kernel matrix
    exp(-gamma * sum((x - y)**2 / (x + y))) of the rows of X (n, M).

    gamma is a number or "auto" (see auto_gamma), not negative; max_rank
    None means n, and G has min(max_rank, n) columns. Stops when the
    residual trace is not above tol, after max_rank columns, or when every
    point is a pivot. pivot "greedy" takes the largest
    residual first; "random" draws each pivot in proportion to the residuals
    from seed (0 to 2**64 - 1; the README gives the rule); "accelerated"
    draws them in rounds of proposals accepted by rejection, with the same
    distribution in far fewer rounds (docs/pivot-rules.md). Returns a Factor
    (G, P, rank, ratio), bit for bit tessfact(X.T, gamma, tol, max_rank,
    'pivot', pivot, 'seed', seed) with P shifted to 0-based (its first
    min(max_rank, n) columns). Raises MemoryError, naming the bytes needed
    and available, before it allocates what the memory available cannot
    hold. check_finite=False passes NaN and infinities on to the core.
    n_jobs: the threads of this call, as in scikit-learn: None the default
    (TESS_THREADS, OMP_NUM_THREADS or threadpoolctl's limit, else the
    processors that other programs leave free), -1 every processor this
    process may use, k >= 1 k threads. Any count gives the same bits.
    """
    X = arguments.points(X, check_finite=check_finite)
    return _factor(_core.chi2_icd, X, gamma, tol, max_rank, pivot, seed, verbose, progress, n_jobs)


def rbf_icd(
    X, gamma, tol=0.0, max_rank=None, *, pivot="greedy", seed=0, check_finite=True, verbose=False, progress=None,
    n_jobs=None,
):
    """As chi2_icd with the Gaussian kernel exp(-gamma * ||x - y||**2)
    (tessrbf). Negative values have their plain meaning here."""
    X = arguments.points(X, check_finite=check_finite)
    return _factor(
        _core.rbf_icd, X, _numeric_gamma(gamma, "Gaussian"), tol, max_rank, pivot, seed, verbose, progress, n_jobs
    )


def pair_icd(
    X, split, gamma, tol=0.0, max_rank=None, *, pivot="greedy", seed=0, check_finite=True, verbose=False, progress=None,
    n_jobs=None,
):
    """As chi2_icd with the mean of two chi-squared kernels, over the columns
    [0, split) and [split, M) (tesspair); 0 <= split <= M."""
    X = arguments.points(X, check_finite=check_finite)
    split = arguments.count(split, "split", 0, X.shape[1])
    return _factor(
        lambda X, *rest, **hook: _core.pair_icd(X, split, *rest, **hook),
        X,
        _numeric_gamma(gamma, "two-block"),
        tol,
        max_rank,
        pivot,
        seed,
        verbose,
        progress,
        n_jobs,
    )


chi2_icd.__doc__ += _NEGATIVE_VALUES + "\n" + _PROGRESS
pair_icd.__doc__ += _NEGATIVE_VALUES + "\n" + _PROGRESS
rbf_icd.__doc__ += "\n" + _PROGRESS


def chi2_gram(X, Y=None, gamma=None, *, check_finite=True, n_jobs=None):
    """The chi-squared kernel matrix of the rows of X against the rows of Y:
    K[i, j] = k(X[i], Y[j]). With Y None, the (n, n) Gram matrix of X, bit for
    bit tessgram(X.T, gamma) (diagonal 1.0, exactly symmetric); otherwise an
    (n_X, n_Y) array in Fortran order, every entry evaluated. gamma is a
    number or "auto" (auto_gamma of X), and must be given. n_jobs as for
    chi2_icd."""
    if gamma is None:
        raise TypeError("chi2_gram() needs gamma (a number or 'auto')")
    threads = arguments.n_jobs(n_jobs)
    X = arguments.points(X, check_finite=check_finite)
    if Y is not None:
        Y = arguments.points(Y, "Y", check_finite=check_finite)
        if Y.shape[1] != X.shape[1]:
            raise ValueError(f"X has {X.shape[1]} columns but Y has {Y.shape[1]}")
        if Y.dtype != X.dtype:
            # The core takes Y in X's dtype or in float64 (exact either way).
            Y = Y.astype(np.float64)
    return _core.chi2_gram(X, Y, _gamma(X, gamma), threads)


chi2_gram.__doc__ += _NEGATIVE_VALUES
auto_gamma.__doc__ += _NEGATIVE_VALUES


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


def _line_handler(verbose, progress, log):
    """The callback for the core's lines: the stage lines (written to
    standard error) to _progress.stage_lines; the path list (standard
    output) is returned as the paths of the result, not shown."""
    sink = _progress.stage_lines(verbose, progress, log)

    def handle(stream, line):
        if stream == 2 and sink is not None:
            sink(line)

    return handle


def factor_folder(
    folder,
    files=20,
    rank=50,
    memory="14",
    gamma=0.5,
    tol=0.0,
    *,
    pivot="greedy",
    seed=0,
    lookahead=None,
    scratch=None,
    verbose=False,
    progress=None,
    log=None,
    n_jobs=None,
):
    """The out-of-core pipeline of tessbatch on the descriptor files
    folder/*NNN?sift_data numbered 1 to files: returns a FolderFactor
    (G, P, rank, paths) holding what tessbatch --dir folder --files files
    --rank rank --memory memory --gamma gamma --tolerance tol --pivot pivot
    --seed seed --lookahead lookahead writes.

    memory is a size as tessbatch reads it ("14", "1.5", "500M"); gamma and
    tol are rounded to single precision from their decimal text (a number is
    written with repr first), as tessbatch does; gamma "auto" is chosen from
    the points as tessbatch --gamma auto does (auto_gamma of the first 1000,
    reported as the line "gamma : VALUE"). The lines that tessbatch writes
    to standard error (the stages, the counts, one line an iteration) go
    to progress(line) when given, to standard error with verbose=True, and
    nowhere by default; log is the earlier name of progress. The path list
    is the paths of the result. n_jobs as for chi2_icd (tessbatch
    --threads). lookahead (greedy only) is how many kernel columns a pass
    over the points computes at most: the same result for any, fewer
    passes above 1; None is tessbatch's default (32 when points are read
    from the files or the rank is 300 or more, else 1; docs/pivot-rules.md). scratch
    is the folder of the binary store of the points past the memory (None:
    the system's temporary folder; False: no store), as tessbatch
    --scratch; it changes no result. Raises ValueError naming the folder,
    file and line at fault, MemoryError.
    """
    files = arguments.count(files, "files", 1)
    rank = arguments.count(rank, "rank", 0)
    if isinstance(memory, (int, float)) and not isinstance(memory, bool):
        memory = repr(memory)
    if not isinstance(memory, str):
        raise TypeError(f"memory must be a size such as '14' or '500M', got {memory!r}")
    pivot, seed = arguments.pivot_rule(pivot, seed)
    threads = arguments.n_jobs(n_jobs)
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
            threads,
            _line_handler(verbose, progress, log),
            _lookahead(lookahead, pivot),
            _scratch(scratch),
        )
    )


def _lookahead(lookahead, pivot):
    if lookahead is None:
        return 0
    lookahead = arguments.count(lookahead, "lookahead", 1)
    if lookahead > 1 and pivot != "greedy":
        raise ValueError(f"lookahead applies to pivot 'greedy' only, got pivot {pivot!r}")
    return lookahead


def _scratch(scratch):
    if scratch is None:
        return ""
    if scratch is False:
        return "none"
    if isinstance(scratch, (str, os.PathLike)) and not isinstance(scratch, bool):
        folder = os.fspath(scratch)
        if isinstance(folder, str) and folder and "\0" not in folder:
            return folder
    raise TypeError(f"scratch must be a folder, None or False, got {scratch!r}")


def _input_format(input_format):
    if input_format is None:
        return ""
    if not isinstance(input_format, str):
        raise TypeError(f"input_format must be a format name such as 'u8bin', got {input_format!r}")
    return input_format


def _paths(paths):
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    result = []
    for path in paths:
        if not isinstance(path, (str, bytes, os.PathLike)):
            raise TypeError(f"paths must be file paths, got {path!r}")
        path = os.fspath(path)
        result.append(os.fsdecode(path) if isinstance(path, bytes) else path)
    if not result:
        raise ValueError("paths must name at least one file")
    return result


def factor_files(
    paths,
    rank=50,
    memory="14",
    gamma=0.5,
    tol=0.0,
    *,
    input_format=None,
    pivot="greedy",
    seed=0,
    lookahead=None,
    scratch=None,
    verbose=False,
    progress=None,
    log=None,
    n_jobs=None,
):
    """The out-of-core pipeline of tessbatch on binary descriptor files
    (.bvecs, .fvecs, .ivecs, .u8bin, .fbin, .i8bin, .npy; the points in the
    order of paths, then of their records): a FolderFactor (G, P, rank,
    paths) holding what tessbatch --input PATH... --rank rank --memory memory
    --gamma gamma --tolerance tol writes. input_format names the format of
    every file in place of their extensions. The other arguments and the
    errors are those of factor_folder (ValueError naming the file and the
    record at fault)."""
    paths = _paths(paths)
    rank = arguments.count(rank, "rank", 0)
    if isinstance(memory, (int, float)) and not isinstance(memory, bool):
        memory = repr(memory)
    if not isinstance(memory, str):
        raise TypeError(f"memory must be a size such as '14' or '500M', got {memory!r}")
    pivot, seed = arguments.pivot_rule(pivot, seed)
    return FolderFactor(
        *_core.factor_files(
            paths,
            _input_format(input_format),
            rank,
            memory,
            _setting(gamma, "gamma"),
            _setting(tol, "tol"),
            pivot,
            seed,
            arguments.n_jobs(n_jobs),
            _line_handler(verbose, progress, log),
            _lookahead(lookahead, pivot),
            _scratch(scratch),
        )
    )


def _binary_points(path, input_format, check):
    """The records of one binary descriptor file as a read-only memory map."""
    import numpy as np

    value, offset, count, dimension, record_bytes, prefix_bytes = _core.binary_layout(
        path, _input_format(input_format), bool(check)
    )
    dtype = np.dtype(value)
    if count == 0:
        return np.zeros((0, dimension), dtype)
    # The values as a strided view of a map of whole records: the .?vecs
    # dimension in front of each record is stepped over, nothing is copied.
    records = np.memmap(path, dtype=np.uint8, mode="r", offset=offset, shape=(count, record_bytes))
    return np.ndarray(
        (count, dimension), dtype, buffer=records, offset=prefix_bytes, strides=(record_bytes, dtype.itemsize)
    )


def read_descriptors(
    folder, files=20, *, input_format=None, check=True, verbose=False, progress=None, log=None,
    n_jobs=None,
):
    """The points of the descriptor files folder/*NNN?sift_data numbered 1
    to files, one row each in the order of the path list: an (n, M) float64
    array read by tessbatch's parser, with its errors (ValueError naming the
    file and line). Progress lines and n_jobs as for factor_folder.

    Given one binary descriptor file in place of a folder (.bvecs, .fvecs,
    .ivecs, .u8bin, .fbin, .i8bin, .npy, or any name with input_format),
    its (n, M) records as a read-only memory map of the file in its stored
    type (uint8, int8, int32, float32, float64), nothing copied; with check
    every record is read once and checked as factor_files checks it (the
    dimensions of the .?vecs records, no negative, NaN or infinite value),
    else only the header against the file's length."""
    if input_format is not None or (
        isinstance(folder, (str, os.PathLike)) and os.path.isfile(os.fspath(folder))
    ):
        return _binary_points(_paths(folder)[0], input_format, check)
    files = arguments.count(files, "files", 1)
    threads = arguments.n_jobs(n_jobs)
    return _core.read_descriptors(_folder(folder), files, threads, _line_handler(verbose, progress, log))
