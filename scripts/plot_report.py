#!/usr/bin/python3
"""Plots the residual trace against the rank of one or more tessbatch run
reports (tessbatch --report FILE) on a log scale, into a PNG file.

Usage: scripts/plot_report.py REPORT.json [REPORT.json ...] -o PLOT.png

Each report is one line, labelled with its gamma (and "auto" when it was
chosen from the points). A trace of exactly 0 has no place on a log scale
and is left out. Needs matplotlib (Debian's python3-matplotlib); run it with
/usr/bin/python3.
"""
import argparse
import json
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402


def label(report):
    s = report["settings"]
    text = "gamma %g" % s["gamma"] + (" (auto)" if s["gamma_auto"] else "")
    return text + ", rank %d of %d" % (report["reached_rank"], s["rank"])


def plot(reports, out):
    fig, ax = plt.subplots(figsize=(7, 4.5), dpi=100)
    for r in reports:
        points = [(k, t) for k, t in enumerate(r["residual_trace"]) if t is not None and t > 0]
        ax.plot([k for k, _ in points], [t for _, t in points], marker=".", label=label(r))
    first = reports[0]
    ax.set_yscale("log")
    ax.set_xlabel("rank (columns of G)")
    ax.set_ylabel("residual trace")
    ax.set_title("%s: n = %d points of %d values" % (first["settings"]["folder"], first["n"],
                                                      first["M"]))
    ax.axhline(first["n"], color="grey", linewidth=0.8, linestyle=":")
    ax.grid(True, which="both", linewidth=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(out, format="png")
    plt.close(fig)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("reports", nargs="+", help="run reports written by tessbatch --report")
    parser.add_argument("-o", "--output", required=True, help="the PNG file to write")
    args = parser.parse_args(argv)
    reports = []
    for path in args.reports:
        with open(path) as f:
            reports.append(json.load(f))
    plot(reports, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
