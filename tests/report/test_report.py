#!/usr/bin/python3
"""tessbatch --gamma auto --report on a generated sample, checked from the
outside: the report's fields against the run's own files (sizes and SHA-256
by hashlib, n and M from the descriptor files, P and G read back as the
README shows), the chosen gamma against a computation of this test's own
(numpy, every sum taken in its order), and scripts/plot_report.py on it;
the fields of a golden report; names that are not UTF-8.

Environment: TESSBATCH, TESS_MAKE_SAMPLE (the built programs) and
TESS_SOURCE_DIR.
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

FILES, POINTS, M, RANK = 5, 1200, 32, 20


def defined_gamma(X):
    """1 / the mean chi-squared distance over the pairs i < j of the first
    min(n, 1000) points: each distance summed over the features in order,
    the distances summed in pair order (np.cumsum adds one after another),
    the quotient rounded to single precision."""
    s = min(len(X), 1000)
    distances = []
    for i in range(s - 1):
        diff = X[i] - X[i + 1:s]
        total = X[i] + X[i + 1:s]
        total[total == 0.0] = 1.0
        distances.append(np.cumsum(diff * diff / total, axis=1)[:, -1])
    pairs = float(s) * float(s - 1) / 2.0
    return np.float32(1.0 / (np.cumsum(np.concatenate(distances))[-1] / pairs))


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def same_fields(got, want, where="report"):
    """got has want's fields in want's order with the same values and JSON
    types; the run's times and memory only need their type."""
    check(type(got) is type(want), "%s: %r, want %r" % (where, got, want))
    if isinstance(want, dict):
        check(list(got) == list(want), "%s: fields %r, want %r" % (where, list(got), list(want)))
        for key in want:
            if where.endswith("stage_seconds") or key == "peak_rss_bytes":
                check(type(got[key]) in (int, float) and got[key] >= 0, "%s.%s" % (where, key))
            else:
                same_fields(got[key], want[key], where + "." + key)
    elif isinstance(want, list):
        check(len(got) == len(want), "%s: %d entries, want %d" % (where, len(got), len(want)))
        for i, (a, b) in enumerate(zip(got, want)):
            same_fields(a, b, "%s[%d]" % (where, i))
    else:
        check(got == want, "%s: %r, want %r" % (where, got, want))


def check_golden_fields(work):
    """The report of the golden run (golden_report.json, written by the
    hand-made writer before the JSON library): the same fields, values and
    value types."""
    here = os.path.join(work, "golden")
    os.mkdir(here)
    subprocess.run([os.environ["TESS_MAKE_SAMPLE"], "lala", "3", "150", "8", "7"], cwd=here,
                   check=True, capture_output=True)
    subprocess.run([os.environ["TESSBATCH"], "--files", "3", "--rank", "6", "--gamma", "auto",
                    "--threads", "2", "--report", "run.json"], cwd=here, check=True,
                   capture_output=True)
    with open(os.path.join(here, "run.json")) as f:
        got = json.load(f)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden_report.json")) as f:
        want = json.load(f)
    # Added since the golden report: the instruction-set path the run took.
    check(got["settings"].pop("simd_path") in ("plain", "avx2", "avx512"), "settings.simd_path")
    same_fields(got, want)


def check_any_folder_name(work):
    """Folder and output names that are not UTF-8 (and hold the characters
    that JSON escapes): the report is valid JSON and os.fsencode of each
    name gives its bytes back."""
    here = os.path.join(work, "names")
    os.mkdir(here)
    subprocess.run([os.environ["TESS_MAKE_SAMPLE"], "lala", "2", "30", "4", "3"], cwd=here,
                   check=True, capture_output=True)
    folder = b"l\xe9\x01\\u0001\"\xff\xc3\xa9\xed\xa0\x80/"  # bad bytes, 0x01, a backslash, a quote
    output = b"out\xc3\x28\tput"
    os.rename(os.path.join(os.fsencode(here), b"lala"), os.path.join(os.fsencode(here), folder))
    run = subprocess.run([os.fsencode(os.environ["TESSBATCH"]), b"--dir", folder, b"--files",
                          b"2", b"--rank", b"3", b"--output", output, b"--report", b"r.json"],
                         cwd=here, capture_output=True)
    check(run.returncode == 0, run.stderr)
    with open(os.path.join(here, "r.json"), "rb") as f:
        text = f.read()
    report = json.loads(text.decode("utf-8"))  # valid UTF-8, valid JSON
    check(os.fsencode(report["settings"]["folder"]) == folder, report["settings"]["folder"])
    check(os.fsencode(report["settings"]["output"]) == output, report["settings"]["output"])
    for r in report["results"]:
        with open(os.path.join(os.fsencode(here), os.fsencode(r["path"])), "rb") as f:
            check(hashlib.sha256(f.read()).hexdigest() == r["sha256"], r["path"])


def main():
    tessbatch = os.environ["TESSBATCH"]
    source = os.environ["TESS_SOURCE_DIR"]
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([os.environ["TESS_MAKE_SAMPLE"], "lala", str(FILES), str(POINTS), str(M),
                        "7"], cwd=work, check=True, capture_output=True)
        os.mkdir(os.path.join(work, "output"))
        run = subprocess.run([tessbatch, "--files", str(FILES), "--rank", str(RANK), "--gamma",
                              "auto", "--threads", "3", "--report", "run.json"], cwd=work,
                             capture_output=True, text=True)
        check(run.returncode == 0, run.stderr)
        with open(os.path.join(work, "run.json")) as f:
            report = json.load(f)

        paths = [p for p in run.stdout.split("\n")[:FILES] if p]
        X = np.concatenate([np.loadtxt(os.path.join(work, p), ndmin=2) for p in paths])
        n = len(X)
        gamma = defined_gamma(X)
        shown = [l for l in run.stderr.splitlines() if l.startswith("gamma : ")]
        check(shown == ["gamma : %.9g" % gamma], "%r, defined %r" % (shown, gamma))

        settings = report["settings"]
        want = {"folder": "lala/", "files": FILES, "rank": RANK, "budget_gigabytes": 14,
                "gamma_auto": True, "tolerance": 0, "threads": 3, "output": "output",
                "format": "text"}
        for key, value in want.items():
            check(settings[key] == value, "settings.%s = %r" % (key, settings[key]))
        check(np.float32(settings["gamma"]) == gamma, "settings.gamma %r" % settings["gamma"])
        check(settings["simd_path"] in ("plain", "avx2", "avx512"), "settings.simd_path")
        check((report["n"], report["M"], report["K"]) == (n, M, n), "n, M, K")
        check(report["reached_rank"] == RANK, "reached_rank")
        trace = report["residual_trace"]
        check(len(trace) == RANK + 1 and trace[0] == n, "residual_trace %r" % trace[:3])
        check(all(b <= a for a, b in zip(trace, trace[1:])), "the trace falls")
        check(np.float32(report["residual_ratio"]) == np.float32(trace[-1] / n), "ratio")
        check(list(report["stage_seconds"]) == ["list_files", "open_files", "count_lines",
                                                "fill_cache", "choose_gamma", "factor",
                                                "write_results"], report["stage_seconds"])
        check(all(t >= 0 for t in report["stage_seconds"].values()), "stage times")
        check(report["peak_rss_bytes"] > X.nbytes, "peak_rss_bytes")
        check([r["name"] for r in report["results"]] == ["P_5", "G_5"], "result names")
        for r in report["results"]:
            with open(os.path.join(work, r["path"]), "rb") as f:
                data = f.read()
            check(r["bytes"] == len(data), r["name"] + " bytes")
            check(r["sha256"] == hashlib.sha256(data).hexdigest(), r["name"] + " sha256")
        closing = "reached rank : %d | residual trace = %g" % (RANK, trace[-1])
        check(closing in run.stderr, run.stderr[-300:])
        check("warning" not in run.stderr, "no warning with auto")

        # The text results as the README reads them.
        P = np.fromfile(os.path.join(work, "output/P_5"), dtype=np.int64, sep=" ")
        G = np.fromfile(os.path.join(work, "output/G_5"), sep=" ").reshape(n, RANK, order="F")
        check(sorted(P) == list(range(1, n + 1)), "P is a permutation of 1..n")
        check(np.all(np.abs(np.diag(G[:RANK])) > 0) and np.all(np.triu(G[:RANK], 1) == 0),
              "G is lower triangular on the pivot rows")

        png = os.path.join(work, "run.png")
        subprocess.run([sys.executable, os.path.join(source, "scripts/plot_report.py"),
                        os.path.join(work, "run.json"), "-o", png], check=True)
        with open(png, "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", "a PNG file")
        check_golden_fields(work)
        check_any_folder_name(work)
    print("report checks passed")


if __name__ == "__main__":
    main()
