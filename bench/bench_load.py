"""The default thread count on a busy machine, and the waiting threads'
policy on a machine without the benchmark's load.

Under load: the benchmark starts 15 busy processes of its own (each ends by
itself after at most --load-seconds, and all are ended by their process ids
when the benchmark is done) and times, for each path, the default run
against one thread:
  tessbatch, 200000 SIFT-like points in 20 files, rank 50, every point cached
    (the default against -j 1);
  tessfact through the in-process host (build/mex/host, tess_mexrun),
    N = 50000, M = 128, rank 100 (the default against TESS_THREADS=1);
  Python chi2_icd, N = 50000, M = 128, rank 100 (the default against
    TESS_THREADS=1).
Target: the default at most 1.1 times the one-thread time.

Without the benchmark's load (the machine as it is): the same runs with the
default wait (spin briefly, then sleep), a passive wait (TESS_SPIN_US=0: sleep
at once) and an active one (TESS_SPIN_US=1000000: spin up to a second), all
on every processor (-j / TESS_THREADS = the processors). Target: the default
within 10 % of the faster of the other two.

Each figure is the wall-clock time of the whole command (the Python row: of
the call only). The rows name the path and the thread counts; a note gives
the load average before and after.

Usage: bench_load.py BUILD_DIR [--runs R] [--quick] [--load-seconds S]
Output: BENCH, BENCHTARGET and BENCHNOTE lines (scripts/bench_table.py).
"""
import argparse
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from bench_lines import emit, note, target  # noqa: E402

BUSY = 15
CHILD_CHI2 = r"""
import sys, time
import numpy as np
import tess
X = np.load(sys.argv[1])
start = time.perf_counter()
tess.chi2_icd(X, float(sys.argv[2]), max_rank=int(sys.argv[3]))
print(time.perf_counter() - start)
"""


def processors():
    return len(os.sched_getaffinity(0))


def start_load(seconds):
    """BUSY processes that spin until `seconds` have passed."""
    code = "import time\nend = time.monotonic() + %g\nwhile time.monotonic() < end:\n    pass\n" % seconds
    return [subprocess.Popen([sys.executable, "-c", code]) for _ in range(BUSY)]


def end_load(busy):
    for p in busy:
        try:
            os.kill(p.pid, 9)
        except ProcessLookupError:
            pass
    for p in busy:
        p.wait()


def environment(**settings):
    env = dict(os.environ)
    for name in ("TESS_THREADS", "OMP_NUM_THREADS", "TESS_SPIN_US"):
        env.pop(name, None)
    env.update({k: str(v) for k, v in settings.items()})
    return env


def wall(command, env):
    start = time.perf_counter()
    subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def mexrun_input(path, X, gamma, rank):
    """tess_mexrun's INPUT for tessfact(X', gamma, 0, rank), one output."""
    with open(path, "wb") as f:
        f.write(struct.pack("<ii", 1, 4))
        n, m = X.shape
        f.write(struct.pack("<iqq", 0, m, n))
        f.write(np.ascontiguousarray(X, dtype="<f8").tobytes())  # M x N, column-major
        for value in (gamma, 0.0, float(rank)):
            f.write(struct.pack("<iqqd", 0, 1, 1, value))


class Paths:
    """The three paths, each timed as run(settings) -> seconds."""

    def __init__(self, build, work, quick):
        self.build = build
        self.work = work
        points = 20000 if quick else 200000
        n = 5000 if quick else 50000
        self.batch_size = "tessbatch every point cached, %d points, 20 files, rank 50" % points
        self.fact_size = "tessfact (in-process host) N=%d M=128 rank 100" % n
        self.python_size = "Python chi2_icd N=%d M=128 rank 100" % n
        sample = work / "sample"
        subprocess.run(
            [str(build / "cli" / "tess_make_sample"), str(sample), "20", str(points), "128", "1"],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        self.batch = [str(build / "cli" / "tessbatch"), "-d", str(sample), "-n", "20", "-r", "50",
                      "-q", "-o", str(work / "out")]
        rng = np.random.default_rng(3)
        X = np.floor(rng.gamma(0.6, 20.0, size=(n, 128)))
        self.gamma = 1.0 / float(np.mean(np.sum((X[:500] - X[500:1000]) ** 2 / np.maximum(X[:500] + X[500:1000], 1), axis=1)))
        np.save(work / "X.npy", X)
        self.mexrun = build / "mex" / "host" / "tess_mexrun"
        self.tessfact = build / "mex" / "host" / "tessfact.so"
        if self.mexrun.exists() and self.tessfact.exists():
            mexrun_input(work / "fact.in", X, self.gamma, 100)
        self.python = (build / "python" / "tess" / "__init__.py").exists()

    def batch_run(self, settings, threads=None):
        command = self.batch + (["-j", str(threads)] if threads else [])
        return wall(command, environment(**settings))

    def fact_run(self, settings):
        return wall([str(self.mexrun), str(self.tessfact), str(self.work / "fact.in"),
                     str(self.work / "fact.out")], environment(**settings))

    def python_run(self, settings):
        env = environment(**settings)
        env["PYTHONPATH"] = str(self.build / "python")
        out = subprocess.run(
            [sys.executable, "-c", CHILD_CHI2, str(self.work / "X.npy"), repr(self.gamma), "100"],
            env=env, check=True, capture_output=True, text=True,
        )
        return float(out.stdout.split()[-1])

    def cases(self):
        """(row size, run(settings, threads)) per path that was built."""
        cases = [(self.batch_size, self.batch_run)]
        if self.mexrun.exists() and self.tessfact.exists():
            cases.append((self.fact_size, lambda s, t=None: self.fact_run(
                dict(s, **({"TESS_THREADS": t} if t else {})))))
        else:
            note("bench_load: build/mex/host was not built: no tessfact rows")
        if self.python:
            cases.append((self.python_size, lambda s, t=None: self.python_run(
                dict(s, **({"TESS_THREADS": t} if t else {})))))
        else:
            note("bench_load: the Python module was not built: no chi2_icd rows")
        return cases


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:4])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--load-seconds", type=float, default=900.0)
    args = parser.parse_args()
    runs = max(1, min(args.runs, 5))
    build = args.build.resolve()
    work = pathlib.Path(tempfile.mkdtemp(prefix="tess_load_"))
    try:
        paths = Paths(build, work, args.quick)
        cases = paths.cases()
        p = processors()
        # The wait policies, without the benchmark's load, every processor.
        before = loadavg()
        for size, run in cases:
            row = "%s: wait policy, %d threads, no benchmark load" % (size, p)
            default = "default (spin 200 us, then sleep)"
            for _ in range(runs):
                for variant, spin in ((default, None), ("passive (TESS_SPIN_US=0)", 0),
                                      ("active (TESS_SPIN_US=1000000)", 1000000)):
                    settings = {} if spin is None else {"TESS_SPIN_US": spin}
                    emit(row, variant, "s", run(settings, p))
            target(row, "passive (TESS_SPIN_US=0)", 1 / 1.1)
            target(row, "active (TESS_SPIN_US=1000000)", 1 / 1.1)
        note("bench_load: wait policy rows with the load average (1, 5, 15 min, running/tasks) "
             "%s before, %s after" % (before, loadavg()))
        # The default against one thread, under 15 busy processes.
        busy = start_load(args.load_seconds)
        try:
            time.sleep(1.0)
            before = loadavg()
            for size, run in cases:
                row = "%s: under load (%d busy processes, %d processors)" % (size, BUSY, p)
                one = "1 thread (-j 1)" if run == paths.batch_run else "1 thread (TESS_THREADS=1)"
                for _ in range(runs):
                    emit(row, "default (up to %d threads)" % p, "s", run({}))
                    emit(row, one, "s", run({}, 1))
                target(row, one, 1 / 1.1)
            note("bench_load: under-load rows with the load average %s before, %s after"
                 % (before, loadavg()))
        finally:
            end_load(busy)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
