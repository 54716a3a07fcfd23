#!/usr/bin/env python3
"""The pivot rules' rows of the benchmark table, one thread.

On each descriptor folder given (the SIFT-like sample, real SIFT
descriptors), read with tess.read_descriptors, gamma = tess.auto_gamma of
the points, at ranks 50, 100 and 300: the factor of every point by the
greedy rule, by the random rule (seeds 0, 1, 2: mean and spread) and by
scikit-learn's Nystroem(kernel="chi2") (random_state 0, 1, 2), with
  error   ||K - Z Z^T||_F / ||K||_F on a fixed subset of 2000 points (Z the
          factor's rows of those points; Nystroem's transform of them);
  trace   the residual trace / n, trace(K - Z Z^T) / n over every point
          (the factorisation's ratio; n - sum of Z**2 for Nystroem);
  time    of the factorisation (Nystroem: fit, and transform of every
          point, which its trace needs anyway).
Target on the real descriptors at ranks 100 and 300: the random rule's
mean error within 10 % of Nystroem's and at least 15 % below greedy's.
Prints BENCH lines (see scripts/bench_table.py).

Usage: bench_pivot.py [--quick] NAME=FOLDER...
"""
import argparse
import statistics

import numpy as np
from sklearn.kernel_approximation import Nystroem

import tess
from bench_lines import emit, note, timed, relative_error

SUBSET = 2000
SEEDS = (0, 1, 2)


def icd(X, gamma, rank, subset, K, **pivot):
    """(error, trace / n, seconds) of tess.chi2_icd."""
    seconds, f = timed(lambda: tess.chi2_icd(X, gamma, 0.0, rank, check_finite=False, **pivot))
    rows = np.empty_like(f.P)
    rows[f.P] = np.arange(len(f.P))
    Z = f.G[rows[subset], : f.rank]
    return relative_error(K, Z), f.ratio, seconds


def nystroem(X, gamma, rank, subset, K, seed):
    """(error, trace / n, seconds) of Nystroem: fit, transform of every point."""
    model = Nystroem(kernel="chi2", gamma=gamma, n_components=rank, random_state=seed)
    seconds, Z = timed(lambda: model.fit(X).transform(X))
    return relative_error(K, Z[subset]), (len(X) - np.sum(Z * Z)) / len(X), seconds


def compare(name, X, ranks):
    n = len(X)
    subset = np.sort(np.random.default_rng(1).choice(n, SUBSET, replace=False))
    gamma = tess.auto_gamma(X, check_finite=False)
    K = tess.chi2_gram(X[subset], gamma=gamma, check_finite=False)
    for rank in ranks:
        label = f"{name} n={n} rank {rank}"
        results = {
            "tess random (3 seeds)": [icd(X, gamma, rank, subset, K, pivot="random", seed=s) for s in SEEDS],
            "tess greedy": [icd(X, gamma, rank, subset, K)],
            "sklearn Nystroem chi2 (3 seeds)": [nystroem(X, gamma, rank, subset, K, s) for s in SEEDS],
        }
        means = {}
        for what, index, unit in (("error on %d points" % SUBSET, 0, "rel.err"), ("residual trace / n", 1, "trace/n")):
            for method, runs in results.items():
                values = [r[index] for r in runs]
                means[method, index] = statistics.mean(values)
                emit(f"{what}, {label}", method + (" mean" if len(values) > 1 else ""), unit, means[method, index])
                if len(values) > 1:
                    emit(f"{what}, {label}", method + " spread (max - min)", unit, max(values) - min(values))
        for method, runs in results.items():
            for r in runs:
                emit(f"factor time, {label}", method, "s", r[2])
        random, greedy, nys = (means[m, 0] for m in results)
        note(
            f"{label}: random mean error {random:.4g} = {random / nys:.3f} x Nystroem's {nys:.4g}, "
            f"{random / greedy:.3f} x greedy's {greedy:.4g} (target at ranks 100 and 300 on real "
            f"SIFT: <= 1.10 x Nystroem's, <= 0.85 x greedy's)"
        )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--runs", type=int, default=1, help="ignored: every seed is a run")
    parser.add_argument("folders", nargs="+", metavar="NAME=FOLDER")
    args = parser.parse_args()
    for item in args.folders:
        name, folder = item.split("=", 1)
        X = tess.read_descriptors(folder, files=999, log=lambda line: None)
        if args.quick:
            X = X[:4000]
        compare(name, X, [50, 100] if args.quick else [50, 100, 300])
    note("error and trace/n rows: lower is better, as measured; spread = max - min over the 3 seeds")


if __name__ == "__main__":
    main()
