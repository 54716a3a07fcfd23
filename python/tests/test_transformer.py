"""ChiSquaredICD: features against the factor and the kernel, parameters,
pickling, scikit-learn's estimator checks."""

import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.utils.estimator_checks import parametrize_with_checks

import tess
from conftest import assert_same_bits, sift_like


@pytest.fixture(scope="module")
def points():
    return sift_like(600, 64, seed=11)


@pytest.fixture(scope="module")
def fitted(points):
    return tess.ChiSquaredICD(n_components=60).fit(points)


def test_transform_of_the_training_points_is_the_factor(points, fitted, kernel_path):
    Z = tess.ChiSquaredICD(n_components=60).fit_transform(points)
    assert Z.shape == (600, fitted.rank_) == (600, 60)
    T = fitted.transform(points)
    np.testing.assert_allclose(T, Z, rtol=0, atol=1e-12)
    others = np.setdiff1d(np.arange(600), fitted.pivot_indices_)
    assert_same_bits(T[others], Z[others])


def test_fit_transform_is_chi2_icd_in_the_order_of_the_points(points):
    Z = tess.ChiSquaredICD(gamma=0.002, n_components=30).fit_transform(points)
    f = tess.chi2_icd(points, 0.002, max_rank=30)
    assert_same_bits(Z[f.P], f.G)


def test_features_reproduce_the_kernel_on_the_pivots(points, fitted):
    Zp = fitted.transform(fitted.pivots_)
    K = tess.chi2_gram(fitted.pivots_, gamma=fitted.gamma_)
    np.testing.assert_allclose(Zp @ Zp.T, K, rtol=0, atol=1e-12)
    np.testing.assert_allclose(fitted.factor_ @ fitted.factor_.T, K, rtol=0, atol=1e-12)
    assert_same_bits(fitted.pivots_, points[fitted.pivot_indices_])


def test_features_of_new_points_approximate_the_kernel(points, fitted):
    new = sift_like(200, 64, seed=12)
    Z = fitted.transform(new)
    K = tess.chi2_gram(new, gamma=fitted.gamma_)
    # The error of a rank-60 factor, no more than the residual it left.
    assert np.linalg.norm(K - Z @ Z.T) / np.linalg.norm(K) < 0.5
    assert np.all(np.einsum("ij,ij->i", Z, Z) <= 1 + 1e-12)


def test_auto_gamma_and_the_reached_rank(points):
    model = tess.ChiSquaredICD(n_components=600, tol=300.0).fit(points)
    assert model.gamma_ == tess.auto_gamma(points)
    assert 0 < model.rank_ < 600 and model.ratio_ * 600 <= 300.0
    assert model.transform(points[:5]).shape == (5, model.rank_)
    assert list(model.get_feature_names_out()) == [f"chisquaredicd{i}" for i in range(model.rank_)]


def test_clone_and_pickle_round_trip(points, fitted):
    params = {
        "n_components": 7,
        "gamma": 0.003,
        "tol": 0.5,
        "pivot": "greedy",
        "random_state": 4,
        "verbose": False,
        "n_jobs": 2,
    }
    model = tess.ChiSquaredICD(**params)
    assert clone(model).get_params() == params
    assert model.set_params(n_components=9).n_components == 9
    copy = pickle.loads(pickle.dumps(fitted))
    new = sift_like(20, 64, seed=13)
    assert_same_bits(copy.transform(new), fitted.transform(new))
    assert not hasattr(clone(fitted), "pivots_")


def test_in_a_pipeline(points):
    labels = (points[:, :32].sum(axis=1) > points[:, 32:].sum(axis=1)).astype(int)
    pipeline = make_pipeline(tess.ChiSquaredICD(n_components=40), LogisticRegression(max_iter=500))
    pipeline.fit(points[:500], labels[:500])
    assert pipeline.score(points[500:], labels[500:]) > 0.6


@pytest.mark.parametrize(
    "params, X, message",
    [
        ({"random_state": -1}, None, "random_state"),
        ({"pivot": "best"}, None, "pivot"),
        ({"gamma": "median"}, None, "gamma"),
        ({"gamma": float("inf")}, None, "gamma"),
        ({"n_components": -1}, None, "n_components"),
        ({"tol": float("nan")}, None, "tol"),
        ({}, -np.ones((3, 2)), "Negative values"),
        ({}, np.ones((1, 2)), "1 sample"),
    ],
)
def test_bad_parameters_and_data(params, X, message):
    with pytest.raises(ValueError, match=message):
        tess.ChiSquaredICD(**params).fit(sift_like(10, 4) if X is None else X)


@pytest.mark.parametrize("old, new", [("max_rank", "n_components"), ("seed", "random_state")])
def test_old_parameter_names_name_the_new_ones(old, new):
    with pytest.raises(TypeError, match=f"{new}= in place of {old}="):
        tess.ChiSquaredICD(**{old: 3})
    with pytest.raises(TypeError, match="unexpected keyword argument 'rank'"):
        tess.ChiSquaredICD(rank=3)
    with pytest.raises(TypeError):
        tess.ChiSquaredICD(30)  # by name only: a positional 30 was gamma once


def test_n_components_none_is_one_column_a_point():
    X = sift_like(40, 8, seed=14)
    model = tess.ChiSquaredICD(n_components=None, gamma=0.02).fit(X)
    f = tess.chi2_icd(X, 0.02)
    assert model.rank_ == f.rank == 40
    assert_same_bits(model.fit_transform(X)[f.P], f.G)


@pytest.mark.parametrize(
    "dtype, out", [(np.float32, np.float32), (np.float64, np.float64), (np.int64, np.float64), (np.uint8, np.float64)]
)
def test_output_dtype_follows_the_input_in_c_order(points, dtype, out):
    X = np.asfortranarray((points[:100] * 40).astype(dtype))
    model = tess.ChiSquaredICD(n_components=20, random_state=3, pivot="random")
    Z = model.fit_transform(X)
    T = model.transform(X[:30])
    reference = tess.ChiSquaredICD(n_components=20, random_state=3, pivot="random")
    Z64 = reference.fit_transform(X.astype(np.float64))
    for got, want in ((Z, Z64), (T, reference.transform(X[:30].astype(np.float64)))):
        assert got.dtype == out and got.flags.c_contiguous
        # computed in double, rounded once at the end
        assert_same_bits(got, want.astype(out))


def test_verbose_fit_reports_on_standard_error(points, capsys):
    tess.ChiSquaredICD(n_components=15, verbose=True).fit(points)
    err = capsys.readouterr().err.splitlines()
    assert err[0].startswith("tess: column 1/15 (7%), residual trace ")
    assert err[-1].startswith("tess: 15 column(s) of at most 15, residual ratio ")
    tess.ChiSquaredICD(n_components=15).fit(points)
    assert capsys.readouterr().err == ""


@parametrize_with_checks([tess.ChiSquaredICD()])
def test_estimator_checks(estimator, check):
    check(estimator)
