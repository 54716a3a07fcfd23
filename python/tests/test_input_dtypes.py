"""uint8, float32 and float64 points are read as they are: every in-memory
call gives the bits of the float64 points with the same values, and no
float64 copy is made (ctest runs this file once per instruction-set path)."""

import tracemalloc

import numpy as np
import pytest

import tess
from tess import _core
from conftest import assert_same_bits, sift_like


def real_points(n, m, seed):
    """Values with full float32 mantissas, both signs, zeros and +-0 pairs."""
    rng = np.random.default_rng(seed)
    X = rng.uniform(-2.0, 3.0, size=(n, m)).astype(np.float32)
    X[rng.random((n, m)) < 0.2] = 0.0
    X[1, : m // 2] = -X[0, : m // 2]
    return X


def as_dtypes(X):
    """X in each dtype that holds its values exactly."""
    out = {"float64": X.astype(np.float64), "float32": X.astype(np.float32)}
    if np.array_equal(X, X.astype(np.uint8)):
        out["uint8"] = X.astype(np.uint8)
    return out


CALLS = {
    "chi2_greedy": lambda X: tess.chi2_icd(X, 0.01, max_rank=12),
    "chi2_auto_random": lambda X: tess.chi2_icd(X, "auto", max_rank=12, pivot="random", seed=5),
    "chi2_accelerated": lambda X: tess.chi2_icd(X, 0.02, max_rank=12, pivot="accelerated", seed=3),
    "rbf": lambda X: tess.rbf_icd(X, 1e-4, max_rank=12),
    "rbf_random": lambda X: tess.rbf_icd(X, 1e-4, max_rank=12, pivot="random", seed=9),
    "pair": lambda X: tess.pair_icd(X, 7, 0.01, max_rank=12),
    "pair_accelerated": lambda X: tess.pair_icd(X, 7, 0.01, max_rank=12, pivot="accelerated"),
}


@pytest.mark.parametrize("data", ["sift", "real"])
@pytest.mark.parametrize("call", sorted(CALLS))
def test_factors_and_pivots_are_those_of_float64(call, data, kernel_path):
    X = sift_like(61, 19, seed=4) if data == "sift" else real_points(61, 19, seed=4)
    if data == "real" and call.startswith("chi2_auto"):
        X = np.abs(X)  # the automatic gamma needs a positive mean distance
    typed = as_dtypes(X)
    want = CALLS[call](typed["float64"])
    for name, points in typed.items():
        got = CALLS[call](points)
        assert_same_bits(got.G, want.G)
        np.testing.assert_array_equal(got.P, want.P, err_msg=name)
        assert (got.rank, got.ratio) == (want.rank, want.ratio), name


@pytest.mark.parametrize("data", ["sift", "real"])
def test_gram_and_cross_kernel_are_those_of_float64(data, kernel_path):
    make = sift_like if data == "sift" else real_points
    X, Y = make(37, 21, seed=2), make(13, 21, seed=3)
    typed_x, typed_y = as_dtypes(X), as_dtypes(Y)
    gram = tess.chi2_gram(typed_x["float64"], gamma=0.02)
    cross = tess.chi2_gram(typed_x["float64"], typed_y["float64"], gamma=0.02)
    for name in typed_x:
        assert_same_bits(tess.chi2_gram(typed_x[name], gamma=0.02), gram)
        # Y of X's dtype, float64, and another dtype (taken as float64).
        for y in (typed_y[name], typed_y["float64"], typed_y["float32"]):
            assert_same_bits(tess.chi2_gram(typed_x[name], y, gamma=0.02), cross)
    assert tess.auto_gamma(np.abs(typed_x["float32"])) == tess.auto_gamma(
        np.abs(typed_x["float64"])
    )


def test_transformer_reads_uint8_and_float32(kernel_path):
    X = sift_like(80, 24, seed=6)
    model = tess.ChiSquaredICD(n_components=15, gamma=0.01)
    want = model.fit_transform(X)
    want_new = model.transform(X[:9] + 1.0)
    for dtype in (np.uint8, np.float32):
        model = tess.ChiSquaredICD(n_components=15, gamma=0.01)
        got = model.fit_transform(X.astype(dtype))
        assert model.pivots_.dtype == np.float64
        expected = want.astype(got.dtype)
        assert_same_bits(got, expected)
        assert_same_bits(model.transform((X[:9] + 1.0).astype(dtype)), want_new.astype(got.dtype))


@pytest.mark.parametrize("dtype", [np.uint8, np.float32, np.float64])
def test_c_ordered_points_reach_the_core_uncopied(dtype, monkeypatch):
    X = sift_like(30, 8).astype(dtype)
    seen = []
    for name in ("chi2_icd", "rbf_icd", "chi2_gram"):
        real = getattr(_core, name)
        monkeypatch.setattr(
            _core, name, lambda X, *rest, _real=real, **named: seen.append(X) or _real(X, *rest, **named)
        )
    tess.chi2_icd(X, 0.01)
    tess.rbf_icd(X, 0.01)
    tess.chi2_gram(X, gamma=0.01)
    assert len(seen) == 3 and all(s is X for s in seen)


@pytest.mark.parametrize(
    "layout, dtype",
    [
        ("fortran", np.uint8),
        ("strided", np.uint8),
        ("fortran", np.float32),
        ("big_endian", np.float64),
        ("int16", np.float32),
        ("bool", np.float32),
        ("int32", np.float64),
    ],
)
def test_other_layouts_are_copied_once_in_their_own_type(layout, dtype, monkeypatch):
    X = sift_like(30, 8, seed=8)
    other = {
        "fortran": lambda: np.asfortranarray(X.astype(dtype)),
        "strided": lambda: np.repeat(X.astype(np.uint8), 2, axis=1)[:, ::2],
        "big_endian": lambda: X.astype(">f8"),
        "int16": lambda: X.astype(np.int16),
        "bool": lambda: X > 100,
        "int32": lambda: X.astype(np.int32),
    }[layout]()
    seen = []
    real = _core.chi2_icd
    monkeypatch.setattr(_core, "chi2_icd", lambda X, *rest, **named: seen.append(X) or real(X, *rest, **named))
    got = tess.chi2_icd(other, 0.01, max_rank=10)
    assert seen[0].dtype == dtype and seen[0].flags.c_contiguous
    assert_same_bits(got.G, tess.chi2_icd(np.asarray(other, dtype=np.float64), 0.01, max_rank=10).G)


def test_core_refuses_what_it_cannot_read_in_place():
    X = sift_like(10, 4)
    with pytest.raises(TypeError, match="uint8, float32 or float64"):
        _core.chi2_icd(X.astype(np.int64), 0.1, 0.0, 3, "greedy", 0)
    with pytest.raises(ValueError, match="C-contiguous"):
        _core.chi2_icd(np.asfortranarray(X), 0.1, 0.0, 3, "greedy", 0)
    with pytest.raises(TypeError, match="element type of X"):
        _core.chi2_gram(X.astype(np.uint8), X.astype(np.float32), 0.1)


@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
def test_no_float64_copy_is_allocated(dtype):
    # numpy reports its buffers to tracemalloc: the factor (n x 4 doubles), P
    # and the finite check's blocks are all the call allocates, far below
    # the data itself, while a float64 copy would be 8 / itemsize times it.
    X = sift_like(20000, 128, seed=1).astype(dtype)
    tess.chi2_icd(X[:10], 1e-4, max_rank=4)  # what a first call imports is not the call's
    tracemalloc.start()
    try:
        tess.chi2_icd(X, 1e-4, max_rank=4)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < X.nbytes // 2 + (1 << 20), f"peak {peak} bytes for {X.nbytes} bytes of data"
