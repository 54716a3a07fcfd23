"""Bad input to the in-memory calls: a clear TypeError or ValueError."""

import numpy as np
import pytest
import scipy.sparse

import tess

X = np.arange(12.0).reshape(4, 3)
WITH_NAN = X.copy()
WITH_NAN[1, 2] = np.nan
WITH_INF = X.copy()
WITH_INF[0, 0] = np.inf


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: tess.chi2_icd(np.arange(3.0), 0.5), ValueError, "2-D"),
        (lambda: tess.chi2_icd(np.zeros((2, 2, 2)), 0.5), ValueError, "2-D"),
        (lambda: tess.chi2_icd(np.zeros((0, 3)), 0.5), ValueError, "empty"),
        (lambda: tess.chi2_icd(np.zeros((3, 0)), 0.5), ValueError, "empty"),
        (lambda: tess.chi2_icd(WITH_NAN, 0.5), ValueError, "NaN"),
        (lambda: tess.rbf_icd(WITH_INF, 0.5), ValueError, "infinity"),
        (lambda: tess.chi2_gram(X, WITH_NAN, 0.5), ValueError, "Y contains NaN"),
        (lambda: tess.chi2_icd(X.astype(complex), 0.5), TypeError, "real numbers"),
        (lambda: tess.chi2_icd([["a", "b"]], 0.5), TypeError, "real numbers"),
        (lambda: tess.chi2_icd(scipy.sparse.csr_matrix(X), 0.5), TypeError, "sparse"),
        (lambda: tess.chi2_icd(X, 0.5, max_rank=-1), ValueError, "max_rank"),
        (lambda: tess.chi2_icd(X, 0.5, max_rank=2.0), TypeError, "max_rank"),
        (lambda: tess.chi2_icd(X, 0.5, max_rank=2**31), ValueError, "max_rank"),
        (lambda: tess.chi2_icd(X, "median"), ValueError, "gamma"),
        (lambda: tess.chi2_icd(X, None), TypeError, "gamma"),
        (lambda: tess.chi2_icd(X, float("nan")), ValueError, "gamma"),
        (lambda: tess.chi2_icd(X, 0.5, tol=float("nan")), ValueError, "tol"),
        (lambda: tess.chi2_icd(X, 0.5, tol="0"), TypeError, "tol"),
        (lambda: tess.rbf_icd(X, "auto"), ValueError, "gamma"),
        (lambda: tess.pair_icd(X, 4, 0.5), ValueError, "split must be from 0 to 3"),
        (lambda: tess.pair_icd(X, -1, 0.5), ValueError, "split"),
        (lambda: tess.pair_icd(X, 1.5, 0.5), TypeError, "split"),
        (lambda: tess.chi2_gram(X), TypeError, "gamma"),
        (lambda: tess.chi2_gram(X, np.ones((2, 4)), 0.5), ValueError, "columns"),
        # A negative gamma, refused by every call with the words of tessbatch
        # and the extensions.
        (lambda: tess.chi2_icd(X, -0.5), ValueError, "^gamma must not be negative; got -0.5$"),
        (lambda: tess.rbf_icd(X, -1.0), ValueError, "gamma must not be negative"),
        (lambda: tess.pair_icd(X, 1, -1e-300), ValueError, "gamma must not be negative"),
        (lambda: tess.chi2_gram(X, gamma=-2.0), ValueError, "gamma must not be negative"),
        (lambda: tess.chi2_gram(X, X, -2.0), ValueError, "gamma must not be negative"),
        (
            lambda: tess.factor_folder("nowhere", gamma=-0.5),
            ValueError,
            "^invalid value '-0.5' for gamma: gamma must not be negative$",
        ),
        # File numbers have three digits, as for tessbatch --files.
        (
            lambda: tess.factor_folder("nowhere", files=1000),
            ValueError,
            "^invalid value '1000' for files: expected a whole number from 1 to 999$",
        ),
        (lambda: tess.read_descriptors("nowhere", files=1000), ValueError, "from 1 to 999"),
        (lambda: tess.auto_gamma(X[:1]), ValueError, "at least 2 points"),
        (lambda: tess.auto_gamma(np.ones((5, 3))), ValueError, "positive finite mean"),
    ],
)
def test_bad_input(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_edges_that_are_not_errors():
    assert tess.chi2_icd(X, 0.5, max_rank=0).G.shape == (4, 0)
    f = tess.chi2_icd(X, 0.5, max_rank=6)  # never more columns than points
    assert f.G.shape == (4, 4) and f.rank == 4
    assert tess.pair_icd(X, 0, 0.5).rank == tess.pair_icd(X, 3, 0.5).rank == 4
    assert tess.chi2_icd(WITH_NAN, 0.5, check_finite=False).G.shape == (4, 4)


@pytest.mark.parametrize(
    "call, message",
    [
        (
            lambda: tess.chi2_icd(np.ones((1000, 3)), 0.5, max_rank=2000),
            r"^out of memory: cannot allocate the factor G \(1000 x 1000 doubles\): "
            r"8000000 bytes needed, 100000 bytes available$",
        ),
        (lambda: tess.chi2_icd(np.ones((1000, 3)), 0.5), "factor G .1000 x 1000 doubles"),
        (lambda: tess.rbf_icd(np.ones((200, 3)), 0.5, max_rank=100), "factor G .200 x 100 doubles"),
        (lambda: tess.chi2_gram(np.ones((200, 3)), gamma=0.5), "Gram matrix K .200 x 200 doubles"),
        (lambda: tess.chi2_gram(np.ones((200, 3)), np.ones((100, 3)), 0.5), "100000 bytes available"),
    ],
)
def test_memory_is_checked_before_allocating(monkeypatch, call, message):
    """The factor is sized at min(max_rank, n) (None: n) and refused, with
    both figures, when the memory available cannot hold it."""
    monkeypatch.setenv("TESS_AVAILABLE_MEMORY", "100000")
    with pytest.raises(MemoryError, match=message):
        call()
    assert tess.chi2_icd(np.ones((10, 3)), 0.5, max_rank=2000).G.shape == (10, 10)


@pytest.mark.parametrize("setting", ["", "abc", "-5"])
def test_malformed_available_memory_is_an_error(monkeypatch, setting):
    monkeypatch.setenv("TESS_AVAILABLE_MEMORY", setting)
    with pytest.raises(ValueError, match=f"^invalid value '{setting}' for TESS_AVAILABLE_MEMORY"):
        tess.chi2_icd(X, 0.5)
