#!/usr/bin/env python3
"""The Python module's rows for the dtype of the points: tess.chi2_icd on
SIFT-like points (integers 0..255) held as uint8, as float64, and as uint8
converted to float64 by the caller (what the module did with uint8 before it
read uint8 as it is). Every variant gives the same bits.

Each variant runs in a fresh interpreter that builds its points, so that its
peak resident set (getrusage ru_maxrss) is its own: the rows give the peak
and the part of it above the points and the interpreter (the call's own
memory: the factor n x rank doubles, P, the working arrays, and any copy of
the points), and the time of the call. The row names the instruction-set
path and the threads (TESS_THREADS, one in make bench).
Prints BENCH lines (see scripts/bench_table.py).

Usage: bench_dtypes.py [--runs R] [--quick]
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import time

from bench_lines import emit, note

POINTS, FEATURES, RANK = 200000, 128, 50
VARIANTS = ("uint8", "float64", "uint8, float64 copy by the caller")


def points(n, dtype):
    import numpy as np

    # Built a block at a time, so that no temporary raises the peak that the
    # call is measured against.
    rng = np.random.default_rng(0)
    X = np.empty((n, FEATURES), dtype=dtype)
    for i in range(0, n, 10000):
        block = rng.integers(0, 256, size=(min(10000, n - i), FEATURES), dtype=np.uint8)
        block[rng.random(block.shape, dtype=np.float32) < 0.5] = 0
        X[i : i + len(block)] = block
    return X


def child(variant, n):
    """One call in this process: prints {seconds, before, peak} (KiB)."""
    import numpy as np

    import tess

    X = points(n, "float64" if variant == "float64" else "uint8")
    tess.chi2_icd(X[:100], 1e-4, max_rank=4)  # imports and first-call set-up
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    data = X.astype(np.float64) if variant.endswith("by the caller") else X
    factor = tess.chi2_icd(data, 1e-4, max_rank=RANK)
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    assert factor.rank == RANK
    print(json.dumps({"seconds": seconds, "before": before, "peak": peak, "path": tess._core.simd_path()}))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--points", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    n = args.points or (20000 if args.quick else POINTS)
    if args.child:
        child(args.child, n)
        return
    threads = os.environ.get("TESS_THREADS") or "default"
    for variant in VARIANTS:
        for _ in range(args.runs):
            out = subprocess.run(
                [sys.executable, __file__, "--child", variant, "--points", str(n)],
                check=True, capture_output=True, text=True,
            ).stdout
            r = json.loads(out)
            row = f"chi2_icd n={n} M={FEATURES} rank {RANK}, {r['path']}, threads {threads}"
            emit(f"{row}: time", f"{variant} points", "s", r["seconds"])
            emit(f"{row}: peak resident set", f"{variant} points", "MB", r["peak"] / 1024)
            emit(f"{row}: peak above the points", f"{variant} points", "MB", (r["peak"] - r["before"]) / 1024)
    note(
        f"dtype rows: uint8 points are {n * FEATURES / 1e6:.1f} MB, float64 {8 * n * FEATURES / 1e6:.1f} MB; "
        f"the factor is {8 * n * RANK / 1e6:.1f} MB"
    )


if __name__ == "__main__":
    main()
