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

Then the accelerated rule against the random rule at ranks 100, 300 and
1000 (seeds 0, 1, 2): rounds (the pivot rule's rounds of proposals, the
in-memory counterpart of passes over the points; one a column for the
random rule, as the core reports them), the mean error on the same subset,
and the factorisation's time. Targets: at most 3 rounds at every rank, the
mean error within 3 % of the random rule's.
With --tessbatch, the same out of core: tessbatch --pivot accelerated
against --pivot random at ranks 100, 300 and 1000 (seeds 0, 1, 2), nothing
cached (--memory 0: every pass reads the files): the passes over the files
(the closing line's; one a column for random), the mean error on the same
subset, and the wall time of the whole command. Targets: at most 3 passes,
the mean error within 3 % of random's, at least 20 times faster at rank
1000.
Prints BENCH lines (see scripts/bench_table.py).

Several --tessbatch LABEL=TESSBATCH run side by side (a build before and
after a change), each with --threads (TESS_THREADS values, "all" for the
processor count) and --scratch (store, none): their rows name the build, the
instruction-set path, the thread count and the scratch setting.

Usage: bench_pivot.py [--quick] [--tessbatch [LABEL=]TESSBATCH]... [--threads 1,all]
                      [--scratch store,none] NAME=FOLDER...
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time

import numpy as np
from sklearn.kernel_approximation import Nystroem

import tess
from tess import _core
from bench_lines import emit, note, target, timed, relative_error

SUBSET = 2000
SEEDS = (0, 1, 2)


def icd(X, gamma, rank, subset, K, **pivot):
    """(error, trace / n, seconds) of tess.chi2_icd."""
    seconds, f = timed(lambda: tess.chi2_icd(X, gamma, 0.0, rank, check_finite=False, **pivot))
    return relative_error(K, subset_rows(f.G, f.P, f.rank, subset)), f.ratio, seconds


def subset_rows(G, P, rank, subset):
    """The factor's rows of the subset's points, its first rank columns."""
    rows = np.empty_like(P)
    rows[P] = np.arange(len(P))
    return G[rows[subset], :rank]


def fixed_subset(X):
    """(n, the fixed subset, gamma, the subset's kernel matrix) of X."""
    n = len(X)
    subset = np.sort(np.random.default_rng(1).choice(n, SUBSET, replace=False))
    gamma = tess.auto_gamma(X, check_finite=False)
    return n, subset, gamma, tess.chi2_gram(X[subset], gamma=gamma, check_finite=False)


def nystroem(X, gamma, rank, subset, K, seed):
    """(error, trace / n, seconds) of Nystroem: fit, transform of every point."""
    model = Nystroem(kernel="chi2", gamma=gamma, n_components=rank, random_state=seed)
    seconds, Z = timed(lambda: model.fit(X).transform(X))
    return relative_error(K, Z[subset]), (len(X) - np.sum(Z * Z)) / len(X), seconds


def compare(name, X, ranks):
    n, subset, gamma, K = fixed_subset(X)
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


def rule_run(X, gamma, rank, subset, K, pivot, seed):
    """(error, rounds, seconds) of the in-memory factor by a random rule; the
    core's fifth value is the rule's rounds."""
    seconds, (G, P, r, _, rounds) = timed(lambda: _core.chi2_icd(X, gamma, 0.0, rank, pivot, seed))
    return relative_error(K, subset_rows(G, P, r, subset)), rounds, seconds


def compare_accelerated(name, X, ranks):
    n, subset, gamma, K = fixed_subset(X)
    for rank in ranks:
        label = f"{name} n={n} rank {rank}"
        runs = {rule: [rule_run(X, gamma, rank, subset, K, rule, s) for s in SEEDS] for rule in ("random", "accelerated")}
        for rule, results in runs.items():
            method = f"tess {rule} (3 seeds)"
            emit(f"error on {SUBSET} points, {label}", method + " mean", "rel.err", statistics.mean(r[0] for r in results))
            emit(f"rounds, {label}", method + " most", "rounds", max(r[1] for r in results))
            emit(f"factor time, {label}", method + " mean", "s", statistics.mean(r[2] for r in results))
        random, accelerated = (statistics.mean(r[0] for r in runs[rule]) for rule in ("random", "accelerated"))
        rounds = [r[1] for r in runs["accelerated"]]
        times = [statistics.mean(r[2] for r in runs[rule]) for rule in ("random", "accelerated")]
        note(
            f"{label}: accelerated mean error {accelerated:.4g} = {accelerated / random:.3f} x random's "
            f"{random:.4g} (target <= 1.03); rounds {rounds} against {rank} (target <= 3); "
            f"time {times[1]:.3g} s against {times[0]:.3g} s"
        )


def batch_run(tessbatch, folder, rank, pivot, seed, subset, K, threads=None, scratch=None):
    """(error, passes, seconds) of tessbatch over folder, nothing cached;
    threads: TESS_THREADS for the run ("all": every processor), scratch:
    a --scratch value ("none") or None for the default."""
    out = tempfile.mkdtemp(prefix="tess-pivot-")
    try:
        files = len([f for f in os.listdir(folder) if f.endswith("sift_data")])
        command = [tessbatch, "--dir", folder.rstrip("/") + "/", "--files", str(files), "--rank", str(rank),
                   "--gamma", "auto", "--memory", "0", "--pivot", pivot, "--seed", str(seed),
                   "--format", "npy", "--progress", "--output", out]
        if scratch:
            command += ["--scratch", scratch]
        env = dict(os.environ)
        if threads:
            # Every processor for "all" (OMP_NUM_THREADS=1 of the benchmark's
            # Python references would otherwise be the default).
            env["TESS_THREADS"] = str(os.cpu_count()) if threads == "all" else threads
        start = time.perf_counter()
        done = subprocess.run(command, capture_output=True, text=True, env=env)
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            raise RuntimeError(" ".join(command) + ":\n" + done.stderr)
        found = re.search(r"passes = (\d+)", done.stderr)
        G = np.load(os.path.join(out, f"G_{files}.npy"))
        P = np.load(os.path.join(out, f"P_{files}.npy")).ravel() - 1
        r = G.shape[1]
        passes = int(found.group(1)) if found else r
        return relative_error(K, subset_rows(G, P, r, subset)), passes, seconds
    finally:
        shutil.rmtree(out, ignore_errors=True)


def simd_path():
    """The instruction-set path tessbatch takes: TESS_SIMD's, else the best
    the processor has."""
    if os.environ.get("TESS_SIMD"):
        return os.environ["TESS_SIMD"]
    try:
        flags = open("/proc/cpuinfo").read().split()
    except OSError:
        return "dispatched"
    return "avx512" if "avx512f" in flags else "avx2" if "avx2" in flags else "plain"


def compare_out_of_core(builds, name, folder, X, ranks, thread_counts=(None,), scratches=(None,)):
    """builds: (label, tessbatch) pairs, run side by side; with one build,
    one thread setting and the default store the rows are named as before."""
    n, subset, gamma, K = fixed_subset(X)
    plain = len(builds) == 1 and list(thread_counts) == [None] and list(scratches) == [None]
    for rank in ranks:
        label = f"{name} n={n} rank {rank}, out of core, nothing cached"
        first = {}
        for build, tessbatch in builds:
            for threads in thread_counts:
                for scratch in scratches:
                    runs = {rule: [batch_run(tessbatch, folder, rank, rule, s, subset, K, threads, scratch)
                                   for s in SEEDS]
                            for rule in ("random", "accelerated")}
                    setting = ""
                    if not plain:
                        count = os.cpu_count() if threads == "all" else threads or os.environ.get("TESS_THREADS", "all")
                        setting = f"[{build}, {simd_path()}, {count} threads{', --scratch ' + scratch if scratch else ''}] "
                    for rule, results in runs.items():
                        method = f"tessbatch {setting}--pivot {rule} (3 seeds)"
                        emit(f"error on {SUBSET} points, {label}", method + " mean", "rel.err",
                             statistics.mean(r[0] for r in results))
                        emit(f"passes, {label}", method + " most", "passes", max(r[1] for r in results))
                        emit(f"wall time, {label}", method + " mean", "s", statistics.mean(r[2] for r in results))
                    target(f"wall time, {label}", f"tessbatch {setting}--pivot random (3 seeds) mean",
                           20.0 if rank == 1000 else 1.0)
                    random, accelerated = (statistics.mean(r[0] for r in runs[rule]) for rule in ("random", "accelerated"))
                    times = [statistics.mean(r[2] for r in runs[rule]) for rule in ("random", "accelerated")]
                    before = first.setdefault((threads, scratch), (build, times[1]))
                    against = (f"; accelerated {before[1] / times[1]:.2f} x faster than {before[0]}'s"
                               if before[0] != build else "")
                    note(
                        f"{label}{', ' + setting.strip() if setting else ''}: accelerated mean error "
                        f"{accelerated:.4g} = {accelerated / random:.3f} x random's "
                        f"{random:.4g} (target <= 1.03); passes {[r[1] for r in runs['accelerated']]} against {rank} "
                        f"(target <= 3); wall time {times[1]:.3g} s against {times[0]:.3g} s = "
                        f"{times[0] / times[1]:.2f} x faster (target at rank 1000: >= 20 x){against}"
                    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--runs", type=int, default=1, help="ignored: every seed is a run")
    parser.add_argument("--tessbatch", action="append",
                        help="also the rules out of core through this tessbatch; LABEL=TESSBATCH and "
                             "given more than once: the builds side by side")
    parser.add_argument("--threads", default=None,
                        help="out of core: TESS_THREADS values to run, comma-separated ('all': every processor)")
    parser.add_argument("--scratch", default=None,
                        help="out of core: comma-separated 'store' (the default) and 'none' (--scratch none)")
    parser.add_argument("--only-out-of-core", action="store_true", help="only the tessbatch rows")
    parser.add_argument("folders", nargs="+", metavar="NAME=FOLDER")
    args = parser.parse_args()
    for item in args.folders:
        name, folder = item.split("=", 1)
        X = tess.read_descriptors(folder, files=999, log=lambda line: None)
        if args.quick:
            X = X[:4000]
        ranks = [100, 300] if args.quick else [100, 300, 1000]
        if not args.only_out_of_core:
            compare(name, X, [50, 100] if args.quick else [50, 100, 300])
            compare_accelerated(name, X, ranks)
        if args.tessbatch and not args.quick:
            builds = [item.split("=", 1) if "=" in item and not os.path.exists(item) else ("tessbatch", item)
                      for item in args.tessbatch]
            threads = args.threads.split(",") if args.threads else [None]
            scratches = [None if s == "store" else s for s in args.scratch.split(",")] if args.scratch else [None]
            compare_out_of_core(builds, name, folder, X, ranks, threads, scratches)
    note("error and trace/n rows: lower is better, as measured; spread = max - min over the 3 seeds")


if __name__ == "__main__":
    main()
