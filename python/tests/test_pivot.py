"""The random pivot rule through the module: the extensions' bits for the
same seed, the pivots replayed from the rule's definition (SplitMix64 in
plain Python), the folder pipeline for every budget, the transformer, and
the checks of pivot and seed."""

import numpy as np
import pytest

import tess
from conftest import GOLDEN, assert_same_bits, assert_same_factor, sift_like

MASK = 2**64 - 1


def splitmix64(seed):
    """The unit draws u = (output >> 11) * 2**-53 of SplitMix64 from seed."""
    state = seed
    while True:
        state = (state + 0x9E3779B97F4A7C15) & MASK
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        z ^= z >> 31
        yield (z >> 11) * 2.0**-53


def replay_pivots(G, P, rank, seed):
    """The points the random rule takes in the first rank steps, from the
    residuals before each step (1 less the squares of the row's first k
    columns, in column order) in the position order of that step."""
    n = len(P)
    row = np.empty(n, int)
    row[P] = np.arange(n)
    order = list(range(n))
    draws = splitmix64(seed)
    chosen = []
    for k in range(rank):
        r = [1.0] * (n - k)
        for j in range(n - k):
            g = G[row[order[k + j]]]
            for t in range(k):
                r[j] = r[j] - g[t] * g[t]
        u = next(draws)
        total, sums = 0.0, []
        for j, v in enumerate(r):
            if v > 0.0:
                total = total + v
                sums.append((total, j))
        if sums and total > 0.0 and total != float("inf"):
            t = u * total
            p = next((j for s, j in sums if s > t), sums[-1][1])
        else:
            best, p = 0.0, 0
            for j, v in enumerate(r):
                if v > best:
                    best, p = v, j
        p += k
        chosen.append(order[p])
        order[k], order[p] = order[p], order[k]
    return chosen


def test_splitmix64_known_outputs():
    draws = splitmix64(0)
    assert next(draws) == (0xE220A8397B1DCDAF >> 11) * 2.0**-53
    assert next(draws) == (0x6E789E6AA1B965F4 >> 11) * 2.0**-53


def duplicated_points():
    X = sift_like(70, 12, seed=6)
    X[50:70] = X[0:20]  # duplicates: zero and negative residuals
    return X


CALLS = [
    ("tessfact", lambda X, **kw: tess.chi2_icd(X, 1 / 300, -1.0, 75, **kw), (1 / 300, -1.0, 75)),
    ("tessrbf", lambda X, **kw: tess.rbf_icd(X, 1 / 19200, 0.0, 40, **kw), (1 / 19200, 0.0, 40)),
    ("tesspair", lambda X, **kw: tess.pair_icd(X, 5, 1 / 300, 0.0, 50, **kw), (1 / 300, 0.0, 50, 5)),
]


@pytest.mark.parametrize("extension, call, scalars", CALLS, ids=[c[0] for c in CALLS])
@pytest.mark.parametrize("seed", [0, 7, 2**40, 2**53])
def test_random_pivots_equal_the_extensions_and_the_rule(host_extensions, kernel_path, extension, call, scalars, seed):
    X = duplicated_points()
    f = call(X, pivot="random", seed=seed)
    G, P, rank, ratio = host_extensions.call(extension, 4, X, *scalars, "pivot", "random", "seed", seed)
    assert_same_factor(f.G, G)
    np.testing.assert_array_equal(f.P + 1, P.ravel())
    assert f.rank == rank[0, 0]
    assert_same_bits(f.ratio, ratio[0, 0])
    assert replay_pivots(f.G, f.P, f.rank, seed) == list(f.P[: f.rank])


def test_greedy_and_the_seed_alone_change_nothing():
    X = duplicated_points()
    plain = tess.chi2_icd(X, 1 / 300)
    for options in ({"pivot": "greedy"}, {"seed": 5}):
        named = tess.chi2_icd(X, 1 / 300, **options)
        assert_same_bits(named.G, plain.G)
        np.testing.assert_array_equal(named.P, plain.P)
    assert not np.array_equal(tess.chi2_icd(X, 1 / 300, pivot="random").P, plain.P)


def test_folder_pipeline_gives_the_same_factor_for_every_budget(monkeypatch):
    folder = sorted((GOLDEN / "tessbatch").iterdir())[0]
    monkeypatch.chdir(folder)
    first = tess.factor_folder("lala", pivot="random", seed=3, log=lambda line: None)
    greedy = tess.factor_folder("lala", log=lambda line: None)
    assert not np.array_equal(first.P, greedy.P)
    for memory in ("1K", "0.000064"):
        f = tess.factor_folder("lala", memory=memory, pivot="random", seed=3, log=lambda line: None)
        assert_same_bits(f.G, first.G)
        np.testing.assert_array_equal(f.P, first.P)


def test_the_transformer_takes_the_random_pivots():
    X = sift_like(300, 32, seed=8)
    model = tess.ChiSquaredICD(gamma=1 / 1000, n_components=30, pivot="random", random_state=11).fit(X)
    f = tess.chi2_icd(X, 1 / 1000, 0.0, 30, pivot="random", seed=11)
    np.testing.assert_array_equal(model.pivot_indices_, f.P[:30])


@pytest.mark.parametrize(
    "options, error",
    [
        ({"pivot": "best"}, ValueError),
        ({"pivot": "Random"}, ValueError),
        ({"pivot": 1}, TypeError),
        ({"seed": -1}, ValueError),
        ({"seed": 2**64}, ValueError),
        ({"seed": 1.0}, TypeError),
        ({"seed": True}, TypeError),
    ],
)
def test_bad_pivot_rules_and_seeds(options, error):
    X = sift_like(10, 4, seed=1)
    renamed = {"random_state" if name == "seed" else name: value for name, value in options.items()}
    for call in (lambda: tess.chi2_icd(X, 0.5, **options), lambda: tess.ChiSquaredICD(**renamed).fit(X)):
        with pytest.raises(error, match="pivot|seed|random_state"):
            call()
