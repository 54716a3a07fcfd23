"""Every thread count that TESS_THREADS sets (read on every call) gives the
module's calls the bits of one thread, on both kernel paths; a bad value is
a ValueError naming it. n_jobs sets the threads of one call (the team the
core ran is read back), OMP_NUM_THREADS and threadpoolctl count after it,
and GridSearchCV's worker processes share the processors."""

import os
import threading

import numpy as np
import pytest

import tess
from tess import _core
from conftest import assert_same_bits, sift_like


def thread_counts():
    """1, 2, 3 and the processors this process may use."""
    return sorted({1, 2, 3, len(os.sched_getaffinity(0))})


def write_folder(folder, X, sizes):
    """X split into descriptor files of the given sizes, numbered from 1."""
    folder.mkdir()
    first = 0
    for number, size in enumerate(sizes, start=1):
        rows = X[first:first + size].astype(np.int64)
        text = "".join(" ".join(map(str, row)) + "\n" for row in rows)
        (folder / f"img{number:03d}_sift_data").write_text(text)
        first += size


def every_call(X, Y, folder, memory):
    """The results of each threaded call on the same inputs."""
    gamma = tess.auto_gamma(X)
    results = []
    for pivot in ("greedy", "random"):
        f = tess.chi2_icd(X, gamma, max_rank=12, pivot=pivot, seed=3)
        results += [f.G, f.P.astype(np.float64), np.array([f.rank, f.ratio])]
    f = tess.pair_icd(X, 5, gamma, max_rank=9)
    results += [f.G, f.P.astype(np.float64)]
    f = tess.rbf_icd(X, gamma / 64, max_rank=9)
    results += [f.G, f.P.astype(np.float64)]
    results.append(tess.chi2_gram(X[:700], gamma=gamma))
    results.append(tess.chi2_gram(X, Y, gamma=gamma))
    b = tess.factor_folder(folder, files=4, rank=10, memory=memory, gamma="auto", log=lambda line: None)
    results += [b.G, b.P.astype(np.float64)]
    return results


# 4601 points of 128 features (up to five threads in the factorisations), in
# files of uneven sizes; the budget "0.2M" caches only part of them, the
# cache ending inside the second file.
@pytest.mark.parametrize("memory", ["14", "0.2M"])
def test_every_thread_count_gives_the_bits_of_one(tmp_path, monkeypatch, kernel_path, memory):
    X = sift_like(4601, m=128, seed=5)
    Y = sift_like(37, m=128, seed=6)
    folder = tmp_path / "lala"
    write_folder(folder, X, [1500, 0, 2100, 1001])
    monkeypatch.setenv("TESS_THREADS", "1")
    one = every_call(X, Y, folder, memory)
    for count in thread_counts()[1:]:
        monkeypatch.setenv("TESS_THREADS", str(count))
        for got, want in zip(every_call(X, Y, folder, memory), one):
            assert_same_bits(got, want)


def test_a_bad_thread_count_is_a_value_error(monkeypatch):
    monkeypatch.setenv("TESS_THREADS", "many")
    with pytest.raises(ValueError, match="TESS_THREADS"):
        tess.chi2_icd(sift_like(20, m=4), 0.5, max_rank=3)


def team_for(n, threads, m=128):
    """The team a factorisation of n points of m features runs with
    `threads` threads: at least 2**17 kernel terms (rows x features) a
    thread, 1024 rows of 128 features."""
    return max(1, min(threads, _core.permitted_processors(), -(-(n * m) // 2**17)))


# n_jobs is per call: the bits of one thread, the team it asked for (within
# what the work needs), and nothing left behind for the next call.
def test_n_jobs_sets_the_threads_of_one_call(monkeypatch, kernel_path):
    X = sift_like(4601, m=128, seed=5)
    gamma = tess.auto_gamma(X)
    monkeypatch.setenv("TESS_THREADS", "2")
    one = tess.chi2_icd(X, gamma, max_rank=12, n_jobs=1)
    gram = tess.chi2_gram(X[:300], X[:40], gamma=gamma, n_jobs=1)
    for n_jobs in (1, 3, -1, 2 * _core.permitted_processors()):
        f = tess.chi2_icd(X, gamma, max_rank=12, n_jobs=n_jobs)
        threads = _core.permitted_processors() if n_jobs == -1 else n_jobs
        assert _core.largest_team() == team_for(4601, threads), n_jobs
        assert_same_bits(f.G, one.G)
        assert_same_bits(tess.chi2_gram(X[:300], X[:40], gamma=gamma, n_jobs=n_jobs), gram)
    # The next call without n_jobs is back to TESS_THREADS.
    tess.chi2_icd(X, gamma, max_rank=12)
    assert _core.largest_team() == team_for(4601, 2)


def test_n_jobs_of_one_thread_is_not_another_threads(monkeypatch):
    X = sift_like(6000, m=128, seed=2)
    monkeypatch.setenv("TESS_THREADS", "1")
    teams = {}

    def run(n_jobs):
        for _ in range(5):
            tess.chi2_icd(X, 0.01, max_rank=8, n_jobs=n_jobs)
            teams.setdefault(n_jobs, set()).add(_core.largest_team())

    threads = [threading.Thread(target=run, args=(k,)) for k in (2, 3, None)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert teams == {2: {team_for(6000, 2)}, 3: {team_for(6000, 3)}, None: {1}}


@pytest.mark.parametrize("bad", [0, -2, -100, 5000, 1.5, "2", True])
def test_a_bad_n_jobs_names_n_jobs(bad):
    X = sift_like(20, m=4)
    error = TypeError if isinstance(bad, (float, str, bool)) else ValueError
    calls = [
        lambda: tess.chi2_icd(X, 0.5, max_rank=3, n_jobs=bad),
        lambda: tess.rbf_icd(X, 0.5, max_rank=3, n_jobs=bad),
        lambda: tess.pair_icd(X, 2, 0.5, max_rank=3, n_jobs=bad),
        lambda: tess.chi2_gram(X, gamma=0.5, n_jobs=bad),
        lambda: tess.read_descriptors("/nonexistent", 1, n_jobs=bad),
        lambda: tess.factor_folder("/nonexistent", 1, n_jobs=bad),
        lambda: tess.ChiSquaredICD(n_jobs=bad).fit(X),
    ]
    for call in calls:
        with pytest.raises(error, match="n_jobs"):
            call()


# OMP_NUM_THREADS (read on every call) and threadpoolctl's limit count when
# neither n_jobs nor TESS_THREADS is set.
def test_openmp_limits_count(monkeypatch):
    threadpoolctl = pytest.importorskip("threadpoolctl")
    X = sift_like(6000, m=128, seed=2)
    monkeypatch.delenv("TESS_THREADS", raising=False)
    monkeypatch.setenv("OMP_NUM_THREADS", "3")
    tess.chi2_icd(X, 0.01, max_rank=4)
    assert _core.largest_team() == team_for(6000, 3)
    monkeypatch.delenv("OMP_NUM_THREADS")
    with threadpoolctl.threadpool_limits(limits=2, user_api="openmp"):
        tess.chi2_icd(X, 0.01, max_rank=4)
        assert _core.largest_team() == team_for(6000, 2)
        tess.chi2_icd(X, 0.01, max_rank=4, n_jobs=4)
        assert _core.largest_team() == team_for(6000, 4)


def threads_of_the_fit(estimator, X, y=None):
    """A scorer: the team of the fit that ran just before on this thread."""
    return float(_core.largest_team())


# GridSearchCV(n_jobs=4) runs four processes at once; each must take its
# share of the processors (joblib sets OMP_NUM_THREADS in its workers), not
# all of them.
def test_grid_search_does_not_oversubscribe(monkeypatch):
    sklearn = pytest.importorskip("sklearn.model_selection")
    joblib = pytest.importorskip("joblib")
    for name in ("TESS_THREADS", "OMP_NUM_THREADS"):
        monkeypatch.delenv(name, raising=False)
    X = sift_like(6400, m=128, seed=4)
    search = sklearn.GridSearchCV(
        tess.ChiSquaredICD(gamma=0.01),
        {"n_components": [4, 6, 8, 10]},
        scoring=threads_of_the_fit,
        cv=2,
        n_jobs=4,
        refit=False,
    )
    search.fit(X)
    share = max(joblib.cpu_count() // 4, 1)
    teams = set(search.cv_results_["mean_test_score"])
    assert teams == {float(team_for(3200, share))}, teams
    assert 4 * max(teams) <= max(joblib.cpu_count(), 4)
