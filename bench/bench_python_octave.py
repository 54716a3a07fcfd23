"""Python chi2_icd against tessfact in Octave on the same data, every
permitted processor: N = 100000 SIFT-like points (M = 128, about 40 % zeros,
the rest 1..255), gamma = 1 / mean distance, tolerance 0, rank 300.

Both are timed around the call alone, each in a fresh process, taking turns
(Python first): Python's chi2_icd(X, gamma, max_rank=300, n_jobs=-1) against
Octave's tessfact(X', gamma, 0, 300) with TESS_THREADS = the processors. The
Octave extension comes from an Octave build's mex/octave folder (make bench
builds none): --octave-mex DIR, else BUILD/mex/octave, else the source tree's
build/mex/octave; without octave-cli or tessfact.mex the row is missing (a
note says so). Both must give the same factor (a note says otherwise).
Target: Python within 1.1 times Octave's time.

Usage: bench_python_octave.py BUILD_DIR [--runs R] [--quick] [--octave-mex DIR]
Output: BENCH, BENCHTARGET and BENCHNOTE lines (scripts/bench_table.py).
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from bench_lines import emit, note, target  # noqa: E402

CHILD_PYTHON = r"""
import sys, time
import numpy as np
import tess
X = np.load(sys.argv[1])
start = time.perf_counter()
f = tess.chi2_icd(X, float(sys.argv[2]), max_rank=int(sys.argv[3]), n_jobs=-1)
print(time.perf_counter() - start)
np.save(sys.argv[4], f.G)
"""

CHILD_OCTAVE = r"""
args = argv();
fid = fopen(args{1}); X = fread(fid, [str2double(args{2}), str2double(args{3})], 'double'); fclose(fid);
tic; G = tessfact(X, str2double(args{4}), 0, str2double(args{5})); t = toc;
printf('%.9g\n', t);
fid = fopen(args{6}, 'w'); fwrite(fid, G, 'double'); fclose(fid);
"""


def sift_like(n, m, seed):
    rng = np.random.default_rng(seed)
    u, v = rng.random((n, m)), rng.random((n, m))
    return np.where(u < 0.4, 0.0, np.minimum(np.floor(256.0 ** v), 255.0))


def mean_distance(X, pairs=2000):
    a, b = X[:pairs], X[1 : pairs + 1]
    s = a + b
    return float(np.mean(np.sum((a - b) ** 2 / np.where(s == 0.0, 1.0, s), axis=1)))


def octave_mex(build, given):
    root = pathlib.Path(__file__).resolve().parent.parent
    for folder in ([given] if given else []) + [build / "mex" / "octave", root / "build" / "mex" / "octave"]:
        if (pathlib.Path(folder) / "tessfact.mex").exists():
            return pathlib.Path(folder)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--octave-mex", type=pathlib.Path)
    args = parser.parse_args()
    build = args.build.resolve()
    octave = shutil.which("octave-cli")
    mex = octave_mex(build, args.octave_mex)
    if not (build / "python" / "tess" / "__init__.py").exists():
        note("bench_python_octave: the Python module was not built: no Python against Octave row")
        return
    if not octave or not mex:
        note("bench_python_octave: no octave-cli or no Octave build of tessfact (--octave-mex): "
             "no Python against Octave row")
        return
    n, m, rank = (20000, 128, 100) if args.quick else (100000, 128, 300)
    threads = len(os.sched_getaffinity(0))
    work = pathlib.Path(tempfile.mkdtemp(prefix="tess_pyoct_"))
    try:
        X = sift_like(n, m, 2)
        gamma = 1.0 / mean_distance(X)
        np.save(work / "X.npy", X)
        X.tofile(work / "X.bin")  # row-major n x m: Octave's column-major m x n
        (work / "run.m").write_text(CHILD_OCTAVE)
        env = dict(os.environ, TESS_THREADS=str(threads), PYTHONPATH=str(build / "python"))
        env.pop("OMP_NUM_THREADS", None)
        row = "Python chi2_icd against Octave tessfact, N=%d M=%d rank %d, %d threads" % (n, m, rank, threads)
        same = True
        for _ in range(max(1, args.runs)):
            out = subprocess.run(
                [sys.executable, "-c", CHILD_PYTHON, str(work / "X.npy"), repr(gamma), str(rank),
                 str(work / "G_python.npy")],
                env=env, check=True, capture_output=True, text=True,
            )
            emit(row, "Python chi2_icd (n_jobs=-1)", "s", float(out.stdout.split()[-1]))
            out = subprocess.run(
                [octave, "--no-gui", "--norc", "-q", "--path", str(mex), str(work / "run.m"),
                 str(work / "X.bin"), str(m), str(n), repr(gamma), str(rank), str(work / "G_octave.bin")],
                env=env, check=True, capture_output=True, text=True, cwd=work,
            )
            emit(row, "Octave tessfact (TESS_THREADS=%d)" % threads, "s", float(out.stdout.split()[-1]))
            G_python = np.load(work / "G_python.npy")
            G_octave = np.fromfile(work / "G_octave.bin").reshape(G_python.shape, order="F")
            same = same and G_python.tobytes(order="F") == G_octave.tobytes(order="F")
        if not args.quick:  # the target holds for the full size only
            target(row, "Octave tessfact (TESS_THREADS=%d)" % threads, 1 / 1.1)
        if not same:
            note(row + ": RESULTS DIFFER between Python and Octave")
        with open("/proc/loadavg") as f:
            note("bench_python_octave: load average (1, 5, 15 min, running/tasks) %s after"
                 % " ".join(f.read().split()[:4]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
