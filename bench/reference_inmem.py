#!/usr/bin/env python3
"""Reference timings for the in-memory rows of the benchmark table.

Reads DIR/cases.tsv and the data sets that bench_inmem --data-dir DIR wrote,
and times the same work with the usual Python tools, one thread:
  gram cases  scikit-learn's chi2_kernel (it computes both triangles);
  chi2, rbf, pair cases  a plain numpy incomplete Cholesky factorisation
  (the same pivot and stopping rules, tolerance 0, vectorised over points).
Prints BENCH lines (see scripts/bench_table.py); when numpy or scikit-learn
is missing it says so in a BENCHNOTE line instead.

Usage: reference_inmem.py [--runs R] DIR
"""
import argparse
import os
import sys
import time


def note(text):
    print("BENCHNOTE\t" + text, flush=True)


def emit(row, variant, unit, value):
    print("BENCH\t%s\t%s\t%s\t%.6g" % (row, variant, unit, value), flush=True)


def chi2_distances(np, pivot, Y):
    diff = pivot - Y
    s = pivot + Y
    s[s == 0.0] = 1.0
    return (diff * diff / s).sum(axis=1)


def kernel_column(np, kind, pivot, Y, gamma, split):
    if kind == "rbf":
        diff = pivot - Y
        return np.exp(-gamma * (diff * diff).sum(axis=1))
    if kind == "chi2":
        return np.exp(-gamma * chi2_distances(np, pivot, Y))
    first = np.exp(-gamma * chi2_distances(np, pivot[:split], Y[:, :split]))
    second = np.exp(-gamma * chi2_distances(np, pivot[split:], Y[:, split:]))
    return 0.5 * (second + first)


def numpy_icd(np, kind, X, gamma, tol, maxrank, split):
    """Pivoted incomplete Cholesky: G (n x maxrank), order, rank."""
    n = X.shape[0]
    G = np.zeros((n, maxrank))
    order = np.arange(n)
    residual = np.ones(n)
    R = float(n)
    k = 0
    p = 0
    while R > tol and k < maxrank and k < n:
        if p != k:
            order[[k, p]] = order[[p, k]]
            G[[k, p], :k] = G[[p, k], :k]
            residual[[k, p]] = residual[[p, k]]
        G[k, k] = np.sqrt(residual[k])
        col = kernel_column(np, kind, X[order[k]], X[order[k + 1:]], gamma, split)
        col -= G[k + 1:, :k] @ G[k, :k]
        col /= G[k, k]
        G[k + 1:, k] = col
        rows = G[k + 1:, :k + 1]
        res = 1.0 - (rows * rows).sum(axis=1)
        residual[k + 1:] = res
        if res.size:
            best = int(np.argmax(res))
            p = k + 1 + best if res[best] > 0.0 else k + 1
        else:
            p = k + 1
        R = float(res.sum())
        k += 1
    return G, order, k


def blas_note():
    try:
        import threadpoolctl
    except ImportError:
        return
    libs = threadpoolctl.threadpool_info()
    parts = ["%s %s (%s, %s threads)" % (lib.get("internal_api"), lib.get("version"),
                                          lib.get("architecture"), lib.get("num_threads"))
             for lib in libs]
    if parts:
        note("numpy BLAS: " + "; ".join(parts))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("dir")
    args = parser.parse_args()
    try:
        import numpy as np
    except ImportError:
        note("numpy is not installed: no numpy ICD or scikit-learn reference")
        return 0
    try:
        from sklearn.metrics.pairwise import chi2_kernel
    except ImportError:
        chi2_kernel = None
        note("scikit-learn is not installed: no chi2_kernel reference")
    blas_note()
    with open(os.path.join(args.dir, "cases.tsv")) as cases:
        for line in cases:
            row, kind, data, m, n, gamma, maxrank, split = line.rstrip("\n").split("\t")
            m, n, maxrank, split = int(m), int(n), int(maxrank), int(split)
            gamma = float.fromhex(gamma)
            X = np.fromfile(os.path.join(args.dir, data), dtype=np.float64).reshape(n, m)
            for _ in range(args.runs):
                if kind == "gram":
                    if chi2_kernel is None:
                        break
                    start = time.perf_counter()
                    chi2_kernel(X, gamma=gamma)
                    emit(row, "sklearn chi2_kernel", "s", time.perf_counter() - start)
                else:
                    start = time.perf_counter()
                    numpy_icd(np, kind, X, gamma, 0.0, maxrank, split)
                    emit(row, "numpy ICD", "s", time.perf_counter() - start)
    return 0


if __name__ == "__main__":
    sys.exit(main())
