#!/usr/bin/env python3
"""The Python module's rows of the benchmark table, one thread.

On each descriptor folder given (the SIFT-like sample, real SIFT
descriptors), read with tess.read_descriptors and split by a fixed
permutation into the points to fit and 10000 new points:
  fit        tess.ChiSquaredICD (greedy pivots) against scikit-learn's
             Nystroem(kernel="chi2"), same rank (100 and 300) and gamma
             (tess.auto_gamma of the points to fit);
  transform  of the 10000 new points (target: 5x Nystroem);
  error      ||K - Z Z^T||_F / ||K||_F on a fixed subset of 2000 of the
             points to fit, Z from transform (reported as measured).
And tess.chi2_gram against sklearn.metrics.pairwise.chi2_kernel on 4000
SIFT-like points (target: 12x).
Prints BENCH lines (see scripts/bench_table.py).

Usage: bench_python.py [--runs R] [--quick] NAME=FOLDER...
"""
import argparse

import numpy as np
from sklearn.kernel_approximation import Nystroem
from sklearn.metrics.pairwise import chi2_kernel

import tess
from bench_lines import emit, target, timed, relative_error

NEW_POINTS = 10000
SUBSET = 2000


def compare(name, X, ranks, runs, new_points):
    order = np.random.default_rng(0).permutation(len(X))
    fit_points, new = X[order[:-new_points]], X[order[-new_points:]]
    subset = fit_points[np.sort(np.random.default_rng(1).choice(len(fit_points), SUBSET, replace=False))]
    gamma = tess.auto_gamma(fit_points)
    K = tess.chi2_gram(subset, gamma=gamma)
    methods = {
        "tess ChiSquaredICD greedy": lambda r: tess.ChiSquaredICD(gamma=gamma, n_components=r),
        "sklearn Nystroem chi2": lambda r: Nystroem(kernel="chi2", gamma=gamma, n_components=r, random_state=0),
    }
    for rank in ranks:
        label = f"{name} n={len(fit_points)} rank {rank}"
        for method, make in methods.items():
            for _ in range(runs):
                seconds, model = timed(lambda: make(rank).fit(fit_points))
                emit(f"fit, {label}", method, "s", seconds)
            for _ in range(runs):
                emit(f"transform {new_points} points, {label}", method, "s", timed(lambda: model.transform(new))[0])
            emit(f"error on {SUBSET} points, {label}", method, "rel.err", relative_error(K, model.transform(subset)))
        target(f"transform {new_points} points, {label}", "sklearn Nystroem chi2", 5)


def gram(runs, n):
    rng = np.random.default_rng(2)
    X = rng.integers(0, 256, size=(n, 128)).astype(np.float64)
    X[rng.random(X.shape) < 0.5] = 0.0
    gamma = tess.auto_gamma(X)
    row = f"chi2_gram, SIFT-like n={n}"
    for _ in range(runs):
        emit(row, "tess.chi2_gram", "s", timed(lambda: tess.chi2_gram(X, gamma=gamma))[0])
    for _ in range(runs):
        emit(row, "sklearn chi2_kernel", "s", timed(lambda: chi2_kernel(X, gamma=gamma))[0])
    target(row, "sklearn chi2_kernel", 12)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("folders", nargs="+", metavar="NAME=FOLDER")
    args = parser.parse_args()
    runs = 1 if args.quick else args.runs
    for item in args.folders:
        name, folder = item.split("=", 1)
        X = tess.read_descriptors(folder, files=999, log=lambda line: None)
        if args.quick:
            X = X[:5000]
        compare(name, X, [100] if args.quick else [100, 300], runs, 2000 if args.quick else NEW_POINTS)
    gram(runs, 600 if args.quick else 4000)
    if not args.quick:
        print("BENCHNOTE\trel.err rows: ||K - Z Z^T||_F / ||K||_F, lower is better, as measured", flush=True)


if __name__ == "__main__":
    main()
