"""The accelerated pivot rule through the module: the whole factorisation
written again in plain Python and numpy from the rule's definition
(docs/pivot-rules.md: round keys and draws from SplitMix64, proposals by
prefix sums, the block, the rejection step, one column at a time) against
the module and the extensions, bit for bit on both kernel paths; the rules
the folder pipeline refuses; the transformer."""

import math

import numpy as np
import pytest

import tess
from tess import _core
from conftest import GOLDEN, assert_same_bits, sift_like

MASK = 2**64 - 1
STEP = 0x9E3779B97F4A7C15
MOST_PROPOSALS = 1024


def mix(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31)


def unit(seed, round_, c):
    """Draw c of round round_: output c + 1 of SplitMix64 from the round's
    key, the key output round_ + 1 from the seed."""
    key = mix((seed + (round_ + 1) * STEP) & MASK)
    return (mix((key + (c + 1) * STEP) & MASK) >> 11) * 2.0**-53


def chi2_distance(a, b):
    d = 0.0
    for x, y in zip(a, b):
        diff, s = x - y, x + y
        d = d + (diff * diff) / (s if s != 0.0 else 1.0)
    return d


def kernels(X, gamma, split):
    """The three kernels of the extensions on rows of X, as (i, j) -> value."""
    rows = [list(map(float, x)) for x in X]

    def chi2(i, j):
        return math.exp(-gamma * chi2_distance(rows[i], rows[j]))

    def rbf(i, j):
        e = 0.0
        for x, y in zip(rows[i], rows[j]):
            e = e + (x - y) * (x - y)
        return math.exp(-gamma * e)

    def pair(i, j):
        first = math.exp(-gamma * chi2_distance(rows[i][:split], rows[j][:split]))
        second = math.exp(-gamma * chi2_distance(rows[i][split:], rows[j][split:]))
        return 0.5 * (second + first)

    return {"chi2": chi2, "rbf": rbf, "pair": pair}


def greedy(residual, k):
    best, p = 0.0, k
    for j in range(k, len(residual)):
        if residual[j] > best:
            best, p = residual[j], j
    return p


def draw_round(kernel, G, order, residual, k, max_rank, seed, round_, proposals, last):
    """The accepted positions of round round_ over positions k.. (or []);
    last holds the last drawn round's proposals and acceptances (0, 0: none)
    and is updated."""
    proposed, accepted_before = last
    last[:] = [0, 0]
    n = len(residual)
    positive = [j for j in range(k, n) if residual[j] > 0.0]
    S = 0.0
    for j in positive:
        S = S + residual[j]
    if not S > 0.0 or S == math.inf:
        return []
    q = max_rank - k
    b = -(-3 * q // 2) if accepted_before == 0 else -(-3 * q * proposed // (2 * accepted_before))
    b = max(1, min(proposals if proposals > 0 else min(b, MOST_PROPOSALS), n - k))
    position = []
    for i in range(b):
        t, running, chosen = unit(seed, round_, 2 * i) * S, 0.0, positive[-1]
        for j in positive:
            running = running + residual[j]
            if running > t:
                chosen = j
                break
        position.append(chosen)
    H = np.zeros((b, b))
    for l in range(b):
        for i in range(l, b):
            pi, pl = position[i], position[l]
            v = 1.0 if pi == pl else kernel(order[pl], order[pi])
            for t in range(k):
                v = v - G[pi, t] * G[pl, t]
            H[i, l] = residual[pi] if i == l else v
    accepted, examined = [], 0
    for i in range(b):
        if len(accepted) == q:
            break
        examined = i + 1
        if position[i] in accepted:
            continue
        p = H[i, i]
        if not unit(seed, round_, 2 * i + 1) < p / residual[position[i]]:
            continue
        accepted.append(position[i])
        for l in range(i + 1, b):
            c = H[l, i] / p
            H[l:, l] = H[l:, l] - H[l:, i] * c
    last[:] = [examined, len(accepted)]
    return accepted


def reference(kernel, n, tol, max_rank, seed, proposals=0):
    """(G, P, rank, ratio, rounds) of the accelerated rule."""
    G = np.zeros((n, max_rank))
    order = list(range(n))
    residual = [1.0] * n
    T = float(n)
    R, k, rounds, pending, last = T, 0, 0, [], [0, 0]

    def pop():
        while pending:
            p = pending.pop(0)
            if residual[p] > 0.0:
                return p
        return None

    while R > tol and k < max_rank and k < n:
        p = pop()
        if p is None:
            pending[:] = draw_round(kernel, G, order, residual, k, max_rank, seed, rounds, proposals, last)
            rounds += 1
            p = pop()
            if p is None:
                p = greedy(residual, k)
        pending[:] = [p if q == k else q for q in pending]
        order[k], order[p] = order[p], order[k]
        residual[k], residual[p] = residual[p], residual[k]
        G[[k, p], :k] = G[[p, k], :k]
        G[k, k] = math.sqrt(residual[k]) if residual[k] >= 0.0 else math.nan  # as C's sqrt
        col = np.array([kernel(order[k], order[j]) for j in range(k + 1, n)])
        for t in range(k):
            col = col - G[k + 1 :, t] * G[k, t]
        with np.errstate(invalid="ignore", divide="ignore"):
            G[k + 1 :, k] = col / G[k, k]
        r = np.ones(n - k - 1)
        for t in range(k + 1):
            r = r - G[k + 1 :, t] * G[k + 1 :, t]
        residual[k + 1 :] = list(r)
        R = 0.0
        for j in range(k + 1, n):
            R = residual[j] + R
        k += 1
    return G, np.array(order), k, R / T, rounds


def duplicated_points():
    X = sift_like(70, 12, seed=6)
    X[50:70] = X[0:20]  # duplicates: zero and negative residuals
    return X


GAMMA = 1 / 300
CALLS = [
    # extension, kernel, module call, scalars after X
    ("tessfact", "chi2", lambda X, **kw: _core.chi2_icd(X, GAMMA, -1.0, 75, **kw), (GAMMA, -1.0, 75)),
    ("tessrbf", "rbf", lambda X, **kw: _core.rbf_icd(X, GAMMA / 64, 0.0, 40, **kw), (GAMMA / 64, 0.0, 40)),
    ("tesspair", "pair", lambda X, **kw: _core.pair_icd(X, 5, GAMMA, 0.0, 50, **kw), (GAMMA, 0.0, 50, 5)),
]


@pytest.mark.parametrize("extension, kind, call, scalars", CALLS, ids=[c[0] for c in CALLS])
@pytest.mark.parametrize("seed", [0, 7, 2**53])
def test_accelerated_equals_the_reference_and_the_extensions(
    host_extensions, kernel_path, extension, kind, call, scalars, seed
):
    X = duplicated_points()
    tol, max_rank = scalars[1], scalars[2]
    kernel = kernels(X, scalars[0], 5)[kind]
    for proposals in (0, 4):
        G, P, rank, ratio, rounds = call(X, pivot="accelerated", seed=seed, proposals=proposals)
        want = reference(kernel, len(X), tol, max_rank, seed, proposals)
        # The module's factor has min(max_rank, n) columns; the rest are 0.
        assert_same_bits(G, want[0][:, : G.shape[1]])
        assert not want[0][:, G.shape[1] :].any()
        np.testing.assert_array_equal(P, want[1])
        assert (rank, rounds) == (want[2], want[4])
        assert_same_bits(ratio, want[3])
    G2, P2, rank2, ratio2 = host_extensions.call(extension, 4, X, *scalars, "pivot", "accelerated", "seed", seed)
    f = call(X, pivot="accelerated", seed=seed)
    assert_same_bits(f[0], G2[:, : f[0].shape[1]])
    np.testing.assert_array_equal(f[1] + 1, P2.ravel())
    assert f[2] == rank2[0, 0]


def test_the_functions_and_the_transformer_take_the_rule():
    X = sift_like(300, 32, seed=8)
    f = tess.chi2_icd(X, 1 / 1000, 0.0, 30, pivot="accelerated", seed=11)
    G, P, rank, ratio, rounds = _core.chi2_icd(X, 1 / 1000, 0.0, 30, "accelerated", 11)
    assert_same_bits(f.G, G)
    assert f.rank == rank == 30 and rounds < 5
    model = tess.ChiSquaredICD(gamma=1 / 1000, n_components=30, pivot="accelerated", random_state=11).fit(X)
    np.testing.assert_array_equal(model.pivot_indices_, f.P[:30])
    assert not np.array_equal(tess.chi2_icd(X, 1 / 1000, 0.0, 30, pivot="random", seed=11).P, f.P)


def test_the_folder_pipeline_takes_the_rule(monkeypatch):
    # The out-of-core rounds: the same factor for every budget, not the
    # random rule's.
    folder = sorted((GOLDEN / "tessbatch").iterdir())[0]
    monkeypatch.chdir(folder)
    first = tess.factor_folder("lala", pivot="accelerated", seed=3, log=lambda line: None)
    random = tess.factor_folder("lala", pivot="random", seed=3, log=lambda line: None)
    assert not np.array_equal(first.P, random.P)
    for memory in ("1K", "0.000064", "0"):
        f = tess.factor_folder("lala", memory=memory, pivot="accelerated", seed=3, log=lambda line: None)
        assert_same_bits(f.G, first.G)
        np.testing.assert_array_equal(f.P, first.P)
    with pytest.raises(ValueError, match="'greedy', 'random' or 'accelerated', got 'best'"):
        tess.chi2_icd(sift_like(10, 4, seed=1), 0.5, pivot="best")
