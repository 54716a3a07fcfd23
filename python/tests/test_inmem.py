"""The in-memory calls against the golden cases and the in-process
extensions, bit for bit, whatever the layout of the input."""

import threading
import time

import numpy as np
import pytest

import tess
from conftest import assert_same_bits, assert_same_factor, golden_cases, read_golden, sift_like

CALLS = {"chi2": tess.chi2_icd, "rbf": tess.rbf_icd, "pair": tess.pair_icd}


def factor_of(case, X=None):
    """The module's factor for a golden case (maxrank and split truncated
    toward zero, as the extensions read them)."""
    kernel = case["kernel"]
    X = case["X"] if X is None else X
    args = (X,) if kernel != "pair" else (X, int(case["split"][0]))
    return CALLS[kernel](*args, case["gamma"][0], case["tol"][0], int(case["maxrank"][0]))


@pytest.mark.parametrize("name", golden_cases("chi2") + golden_cases("pair") + golden_cases("rbf"))
def test_golden_factorisations(name, kernel_path):
    case = read_golden(name)
    f = factor_of(case)
    assert_same_factor(f.G, case["G"])
    assert f.G.flags.f_contiguous and f.P.dtype == np.int64
    np.testing.assert_array_equal(f.P + 1, case["P"])
    assert f.rank == case["rank"][0]
    assert_same_bits(f.ratio, case["ratio"][0])


@pytest.mark.parametrize("name", golden_cases("gram"))
def test_golden_gram(name, kernel_path):
    case = read_golden(name)
    K = tess.chi2_gram(case["X"], gamma=case["gamma"][0], check_finite=False)
    assert_same_bits(K, case["K"])


def layouts(X):
    """The same points as Fortran order, a strided view, float32 and int64."""
    wide = np.zeros((X.shape[0], 2 * X.shape[1]))
    wide[:, ::2] = X
    return {
        "fortran": np.asfortranarray(X),
        "strided": wide[:, ::2],
        "float32": X.astype(np.float32),
        "int64": X.astype(np.int64),
        "list": X.tolist(),
    }


@pytest.mark.parametrize("layout", ["fortran", "strided", "float32", "int64", "list"])
def test_every_layout_gives_the_same_bits(layout):
    X = sift_like(40, 16, seed=1)
    other = layouts(X)[layout]
    for call in (
        lambda X: tess.chi2_icd(X, "auto", max_rank=10),
        lambda X: tess.pair_icd(X, 5, 0.01, max_rank=10),
        lambda X: tess.rbf_icd(X, 1e-5, max_rank=10),
    ):
        a, b = call(X), call(other)
        assert_same_bits(a.G, b.G)
        np.testing.assert_array_equal(a.P, b.P)
    assert_same_bits(tess.chi2_gram(other, gamma=0.01), tess.chi2_gram(X, gamma=0.01))


def test_c_ordered_float64_is_not_copied(monkeypatch):
    X = sift_like(30, 8)
    seen = []
    real = tess._core.chi2_icd
    monkeypatch.setattr(
        tess._core, "chi2_icd", lambda X, *rest, **named: seen.append(X) or real(X, *rest, **named)
    )
    tess.chi2_icd(X, 0.01)
    assert seen[0] is X


# (extension, the module's call, the extension's arguments after the data matrix)
EXTENSION_CASES = [
    ("tessfact", lambda X: tess.chi2_icd(X, 0.5, 0.0, 60), (0.5, 0.0, 60)),
    ("tessfact", lambda X: tess.chi2_icd(X, 1 / 3000, 1e-3, 200), (1 / 3000, 1e-3, 200)),
    ("tesspair", lambda X: tess.pair_icd(X, 50, 1 / 1500, 0.0, 40), (1 / 1500, 0.0, 40, 50)),
    ("tessrbf", lambda X: tess.rbf_icd(X, 1e-6, 0.0, 40), (1e-6, 0.0, 40)),
]


@pytest.mark.parametrize("extension, call, scalars", EXTENSION_CASES)
def test_factorisations_equal_the_extensions_on_the_transpose(host_extensions, extension, call, scalars):
    X = sift_like(300, 128, seed=len(scalars))
    G, P, rank, ratio = host_extensions.call(extension, 4, X, *scalars)
    f = call(X)
    assert_same_factor(f.G, G)
    np.testing.assert_array_equal(f.P + 1, P.ravel())
    assert f.rank == rank[0, 0]
    assert_same_bits(f.ratio, ratio[0, 0])


def test_gram_equals_the_extension_on_the_transpose(host_extensions):
    X = sift_like(150, 128, seed=9)
    (K,) = host_extensions.call("tessgram", 1, X, 1 / 2000)
    assert_same_bits(tess.chi2_gram(X, gamma=1 / 2000), K)


def test_cross_kernel_is_the_block_of_the_gram_matrix(kernel_path):
    X, Y = sift_like(37, 20, seed=2), sift_like(11, 20, seed=3)
    gamma = tess.auto_gamma(X)
    K = tess.chi2_gram(X, Y, gamma)
    assert K.shape == (37, 11) and K.flags.f_contiguous
    assert_same_bits(K, tess.chi2_gram(np.vstack([X, Y]), gamma=gamma)[:37, 37:])
    assert_same_bits(tess.chi2_gram(X, X, gamma), tess.chi2_gram(X, gamma=gamma))


def test_auto_gamma_is_the_mean_over_the_first_thousand_points():
    X = sift_like(1100, 8, seed=4)
    S = X[:1000]
    total = 0.0  # pair order, as defined
    for i in range(999):
        d = (S[i] - S[i + 1 :]) ** 2
        s = S[i] + S[i + 1 :]
        s[s == 0] = 1.0
        for row in (d / s):
            acc = 0.0
            for term in row:
                acc += term
            total += acc
    assert tess.auto_gamma(X) == float(np.float32(1.0 / (total / (1000 * 999 / 2))))
    assert tess.chi2_icd(X, "auto", max_rank=5).G[1, 0] == tess.chi2_icd(X, tess.auto_gamma(X), max_rank=5).G[1, 0]


def test_the_core_runs_without_the_interpreter_lock():
    X = sift_like(2500, 128, seed=5)
    done = threading.Event()
    worker = threading.Thread(target=lambda: (tess.chi2_gram(X, gamma=1e-3), done.set()))
    ticks = 0
    start = time.perf_counter()
    worker.start()
    while not done.is_set():
        ticks += 1
    worker.join()
    elapsed = time.perf_counter() - start
    # A held lock lets this loop run only at the interpreter's switch points.
    assert ticks > 10000, (ticks, elapsed)
