#!/usr/bin/env python3
"""The greedy rule's lookahead rows of the benchmark table.

tessbatch on each descriptor folder given (the sample generator's 200000
points, real SIFT descriptors as bench/make_sift_folder.py writes them),
greedy, rank 300, gamma auto, on one thread and on every processor the
benchmark may use (rows name the path and the thread count): the default
lookahead against --lookahead 1 (one kernel column a pass over the
points), with nothing cached (--memory 0: every pass reads
the files: from the binary scratch store after the first pass, and with
--scratch none from the text every pass) and with every point cached
(--memory 14). Each figure is the wall-clock time of the whole command
and the passes it made (the default is run as --lookahead D, D the
default that --help names, so that the closing line shows its passes; the
results are those of no option). Targets: nothing cached, the default at
least 2.5 times faster than --lookahead 1; every point cached, at most
1.02 times its time (where that default is 1, the rows show --lookahead
32 as well). The notes say the processor's load
before and after.

Usage: bench_lookahead.py TESSBATCH [--runs R] NAME=FOLDER...
Output: BENCH, BENCHTARGET and BENCHNOTE lines (scripts/bench_table.py).
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from bench_lines import emit, note, target  # noqa: E402

RANK = 300


def default_lookahead(tessbatch, memory):
    """The default at RANK as --help names it: one when points are read
    from the files (memory 0) or the rank is at least a threshold, another
    when all are cached below it."""
    text = subprocess.run([tessbatch, "--help"], capture_output=True, text=True, check=True).stdout
    found = re.search(r"--lookahead B.*?\(default (\d+)\s+when points are read from the files"
                      r"\s+or the rank\s+is (\d+) or more, else (\d+)", text, re.S)
    reading, threshold, below = (int(g) for g in found.groups())
    return reading if memory == "0" or RANK >= threshold else below


def simd_path(tessbatch):
    """The instruction-set path tessbatch runs on, as its --version says."""
    text = subprocess.run([tessbatch, "--version"], capture_output=True, text=True, check=True).stdout
    found = re.search(r"instruction-set path: (\S+)", text)
    return found.group(1) if found else "unknown path"


def run(tessbatch, folder, files, memory, threads, lookahead):
    """(seconds, passes) of one tessbatch run."""
    out = tempfile.mkdtemp(prefix="tess-lookahead-")
    try:
        command = [tessbatch, "--dir", folder, "--files", str(files), "--rank", str(RANK),
                   "--gamma", "auto", "--memory", memory, "--lookahead", str(lookahead),
                   "--progress", "--output", out] + threads
        start = time.perf_counter()
        done = subprocess.run(command, capture_output=True, text=True)
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            raise RuntimeError(" ".join(command) + ":\n" + done.stderr)
        return seconds, int(re.search(r"passes = (\d+)", done.stderr).group(1))
    finally:
        shutil.rmtree(out, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tessbatch")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()
    note("lookahead rows: load average %.1f before (%d processors)"
         % (os.getloadavg()[0], len(os.sched_getaffinity(0))))
    path = simd_path(args.tessbatch)
    for spec in args.folders:
        name, folder = spec.split("=", 1)
        folder = folder.rstrip("/") + "/"
        files = len([f for f in os.listdir(folder) if f.endswith("sift_data")])
        settings = (("0", "nothing cached", []),
                    ("0", "nothing cached, text every pass (--scratch none)", ["--scratch", "none"]),
                    ("14", "all cached", []))
        for memory, cached, scratch in settings:
            default = default_lookahead(args.tessbatch, memory)
            every = len(os.sched_getaffinity(0))
            for threads, label in ((["-j", "1"], "1 thread"), (["-j", str(every)], "%d threads" % every)):
                row = "lookahead %s rank %d, %s, %s, %s" % (name, RANK, cached, path, label)
                variants = [("default (%d)" % default, default), ("--lookahead 1", 1)]
                if default == 1:  # all cached: what a lookahead would give there
                    variants.append(("--lookahead 32", 32))
                for variant, lookahead in variants:
                    for _ in range(args.runs):
                        seconds, passes = run(args.tessbatch, folder, files, memory, threads + scratch, lookahead)
                        emit(row, variant, "s", seconds)
                    emit(row + " (passes)", variant, "passes", passes)
                target(row, "--lookahead 1", 2.5 if memory == "0" else 1 / 1.02)
    note("lookahead rows: load average %.1f after" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
