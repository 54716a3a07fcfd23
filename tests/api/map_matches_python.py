"""ChiSquaredMap (C++, through map_dump) against the Python transformer
tess.ChiSquaredICD on the same points: gamma, rank and every feature of
fit_transform and transform, bit for bit.

Usage: map_matches_python.py MAP_DUMP SCRATCH   (tess importable)
"""
import inspect
import os
import subprocess
import sys

import numpy as np

import tess


def write_points(path, X):
    with open(path, "wb") as f:
        np.array(X.shape, dtype=np.int64).tofile(f)
        np.ascontiguousarray(X, dtype=np.float64).tofile(f)


def transformer(max_rank, pivot, seed, gamma):
    # The names of either generation of the transformer's parameters.
    names = inspect.signature(tess.ChiSquaredICD).parameters
    rank_name = "n_components" if "n_components" in names else "max_rank"
    seed_name = "random_state" if "random_state" in names else "seed"
    return tess.ChiSquaredICD(
        gamma=gamma, pivot=pivot, **{rank_name: max_rank, seed_name: seed}
    )


def same_bits(a, b):
    a = np.ascontiguousarray(a, dtype=np.float64)
    b = np.ascontiguousarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def main(map_dump, scratch):
    os.makedirs(scratch, exist_ok=True)
    rng = np.random.default_rng(5)
    # SIFT-like integers with many zeros, and real values with full mantissas.
    sift = np.where(rng.random((300, 32)) < 0.4, 0, rng.integers(0, 256, (300, 32)))
    real = rng.random((260, 12)) * 3.0
    cases = [
        (sift.astype(np.float64), 40, "greedy", 0, "auto"),
        (sift.astype(np.float64), 60, "random", 17, "auto"),
        (real, 30, "random", 3, 0.7),
        (real, 500, "greedy", 0, 0.25),  # more columns than points
    ]
    failures = 0
    for number, (X, max_rank, pivot, seed, gamma) in enumerate(cases):
        train, fresh = X[:200], X[200:]
        write_points(os.path.join(scratch, "train"), train)
        write_points(os.path.join(scratch, "fresh"), fresh)
        out = os.path.join(scratch, "out")
        command = [map_dump, os.path.join(scratch, "train"), os.path.join(scratch, "fresh"), out,
                   str(max_rank), pivot, str(seed)]
        if gamma != "auto":
            command.append(repr(gamma))
        subprocess.run(command, check=True)
        values = np.fromfile(out, dtype=np.float64)
        rank = int(values[1])
        Z = values[2 : 2 + 200 * rank].reshape(200, rank)
        W = values[2 + 200 * rank :].reshape(len(fresh), rank)

        model = transformer(max_rank, pivot, seed, gamma)
        want_Z = model.fit_transform(train)
        want_W = model.transform(fresh)
        checks = {
            "gamma": same_bits(np.array([values[0]]), np.array([model.gamma_])),
            "rank": rank == model.rank_,
            "fit_transform": same_bits(Z, want_Z),
            "transform": same_bits(W, want_W),
        }
        for name, ok in checks.items():
            if not ok:
                failures += 1
                print(f"case {number}: {name} differs", file=sys.stderr)
        print(f"case {number}: rank {rank}, gamma {values[0]!r}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
