"""Every thread count that TESS_THREADS sets (read on every call) gives the
module's calls the bits of one thread, on both kernel paths; a bad value is
a ValueError naming it."""

import os

import numpy as np
import pytest

import tess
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


# 4601 points (up to five threads of 1024 rows in the factorisations), in
# files of uneven sizes; the budget "0.2M" caches only part of them, the
# cache ending inside the second file.
@pytest.mark.parametrize("memory", ["14", "0.2M"])
def test_every_thread_count_gives_the_bits_of_one(tmp_path, monkeypatch, kernel_path, memory):
    X = sift_like(4601, m=16, seed=5)
    Y = sift_like(37, m=16, seed=6)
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
