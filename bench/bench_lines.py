"""What the Python benchmarks share: the BENCH lines that
scripts/bench_table.py reads, a timer, and the relative kernel error."""
import time

import numpy as np


def emit(row, variant, unit, value):
    print("BENCH\t%s\t%s\t%s\t%.6g" % (row, variant, unit, value), flush=True)


def note(text):
    print("BENCHNOTE\t%s" % text, flush=True)


def target(row, reference, ratio):
    print("BENCHTARGET\t%s\t%s\t%g" % (row, reference, ratio), flush=True)


def timed(work):
    """(seconds, result) of work()."""
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


def relative_error(K, Z):
    """||K - Z Z^T||_F / ||K||_F."""
    return np.linalg.norm(K - Z @ Z.T) / np.linalg.norm(K)
