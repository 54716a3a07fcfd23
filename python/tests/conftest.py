"""Shared support of the module's tests: the golden cases, SIFT-like data,
bit comparison, both kernel paths, and the in-process extensions."""

import ctypes
import os
import pathlib

import numpy as np
import pytest

import tess
from tess import _core

SOURCE = pathlib.Path(os.environ.get("TESS_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
GOLDEN = SOURCE / "tests" / "data" / "golden"


def pytest_configure(config):
    config.addinivalue_line("markers", "install: the README's install path in a scratch folder (slow)")


def number(token):
    """A golden value: a C99 hexadecimal float, nan, or a decimal integer."""
    if "0x" in token:
        return float.fromhex(token)
    return float(token)


def read_golden(name):
    """tests/data/golden/inmem/NAME.txt as {key: float64 array}; X as the
    (N, M) points, G as its (rows, cols) matrix."""
    case = {}
    for line in (GOLDEN / "inmem" / f"{name}.txt").read_text().splitlines():
        key, *values = line.split()
        case[key] = values[0] if key == "kernel" else np.array([number(v) for v in values])
    M, N = int(case["M"][0]), int(case["N"][0])
    case["X"] = case["X"].reshape(N, M)
    if "G" in case:
        rows, cols = int(case["G"][0]), int(case["G"][1])
        case["G"] = case["G"][2:].reshape(rows, cols, order="F")
    if "K" in case:
        case["K"] = case["K"].reshape(N, N, order="F")
    return case


def golden_cases(kernel):
    return sorted(p.stem for p in (GOLDEN / "inmem").glob(f"{kernel}_*.txt"))


def read_hex(path):
    return np.array([float.fromhex(t) for t in pathlib.Path(path).read_text().split()])


def assert_same_bits(actual, expected):
    """Equal shapes and identical bits; any NaN matches any NaN (which NaN a
    commutative operation passes on is the compiler's choice)."""
    actual = np.ascontiguousarray(actual, dtype=np.float64)
    expected = np.ascontiguousarray(expected, dtype=np.float64)
    assert actual.shape == expected.shape
    a, b = actual.ravel(), expected.ravel()
    differ = np.flatnonzero((a.view(np.uint64) != b.view(np.uint64)) & ~(np.isnan(a) & np.isnan(b)))
    if differ.size:
        i = differ[0]
        raise AssertionError(
            f"{differ.size} of {a.size} values differ; first at flat index {i}: "
            f"{float(a[i]).hex()} against {float(b[i]).hex()}"
        )


def assert_same_factor(G, expected):
    """G of the module (n x min(maxrank, n)) against an extension's or a
    golden G (n x maxrank): the same bits in G's columns, and only zeros
    (+0.0) in the columns beyond n that the module leaves out."""
    n, r = G.shape
    assert expected.shape[0] == n and r == min(expected.shape[1], n)
    assert_same_bits(G, expected[:, :r])
    beyond = np.ascontiguousarray(expected[:, r:], dtype=np.float64)
    assert not beyond.view(np.uint64).any()


def sift_like(n, m=128, seed=0):
    """n points of m integers 0..255, about half of them 0."""
    rng = np.random.default_rng(seed)
    X = rng.integers(0, 256, size=(n, m)).astype(np.float64)
    X[rng.random((n, m)) < 0.5] = 0.0
    return X


@pytest.fixture
def kernel_path():
    """The instruction-set path the test runs on: the one TESS_SIMD names (ctest
    runs the tests of the kernel paths once per path), else the fastest."""
    return _core.simd_path()


def pytest_sessionstart(session):
    """A run on a path this processor lacks ends at once with pytest's status 5,
    which ctest reports as a skip."""
    try:
        _core.simd_path()
    except ValueError as e:
        if "cannot run" in str(e):
            pytest.exit(f"skipped: {e}", returncode=5)
        raise


class HostExtensions:
    """The extensions built against the in-process host layer, called through
    ctypes with the data matrix X.T (points as columns)."""

    def __init__(self, host_library, directory):
        self.host = ctypes.CDLL(host_library, mode=ctypes.RTLD_GLOBAL)
        self.host.mxCreateDoubleMatrix.restype = ctypes.c_void_p
        self.host.mxCreateDoubleMatrix.argtypes = [ctypes.c_size_t, ctypes.c_size_t, ctypes.c_int]
        self.host.mxGetPr.restype = ctypes.POINTER(ctypes.c_double)
        self.host.mxGetPr.argtypes = [ctypes.c_void_p]
        for name in ("mxGetM", "mxGetN"):
            getattr(self.host, name).restype = ctypes.c_size_t
            getattr(self.host, name).argtypes = [ctypes.c_void_p]
        self.host.mxDestroyArray.argtypes = [ctypes.c_void_p]
        self.host.mxCreateString.restype = ctypes.c_void_p
        self.host.mxCreateString.argtypes = [ctypes.c_char_p]
        self.directory = pathlib.Path(directory)
        self.extensions = {}

    def _matrix(self, values):
        if isinstance(values, str):
            return self.host.mxCreateString(values.encode())
        values = np.atleast_2d(np.asarray(values, dtype=np.float64))
        rows, cols = values.shape
        array = self.host.mxCreateDoubleMatrix(rows, cols, 0)
        if values.size:
            ctypes.memmove(self.host.mxGetPr(array), np.asfortranarray(values).ctypes.data, values.nbytes)
        return array

    def _array(self, array):
        rows, cols = self.host.mxGetM(array), self.host.mxGetN(array)
        if rows * cols == 0:
            return np.zeros((rows, cols))
        data = np.ctypeslib.as_array(self.host.mxGetPr(array), shape=(cols * rows,))
        return data.reshape(rows, cols, order="F").copy()

    def call(self, name, outputs, X, *scalars):
        """[outputs...] = name(X.T, scalars...), as float64 arrays (a str
        scalar as a char array)."""
        if name not in self.extensions:
            library = ctypes.CDLL(str(self.directory / f"{name}.so"))
            library.mexFunction.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
            self.extensions[name] = library
        inputs = [self._matrix(np.asarray(X).T)] + [self._matrix(s) for s in scalars]
        prhs = (ctypes.c_void_p * len(inputs))(*inputs)
        plhs = (ctypes.c_void_p * outputs)()
        try:
            self.extensions[name].mexFunction(outputs, plhs, len(inputs), prhs)
            return [self._array(plhs[i]) for i in range(outputs)]
        finally:
            for a in list(inputs) + [plhs[i] for i in range(outputs) if plhs[i]]:
                self.host.mxDestroyArray(a)


@pytest.fixture(scope="session")
def host_extensions():
    library = os.environ.get("TESS_HOST_LIBRARY")
    directory = os.environ.get("TESS_MEX_HOST_DIR")
    if not library or not directory:
        pytest.skip("TESS_HOST_LIBRARY and TESS_MEX_HOST_DIR name the in-process host (ctest sets them)")
    return HostExtensions(library, directory)
