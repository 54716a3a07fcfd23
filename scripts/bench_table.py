#!/usr/bin/env python3
"""Turns the lines that the benchmark programs print into one table.

Input lines (tab-separated; any other line is ignored):
  BENCH        row  variant  unit  value    one timed run
  BENCHTARGET  row  reference  ratio        the row's first variant must be at
                                            least ratio times faster than the
                                            reference ("=" as reference: its
                                            own median must reach the ratio)
  BENCHNOTE    text                         printed under the table

The first variant seen for a row is its subject; every other variant of the
row is a reference measured in the same run. Each figure is the median of its
runs. Units ending in "/s" are rates (higher is better); the units "rel.err"
and "trace/n" are measured errors, shown without a ratio; the others are
times (lower is better). The ratio beside a reference is the subject's speed-up over it.

Usage: bench_table.py FILE...   (or standard input)
"""
import statistics
import sys


def read(lines):
    rows = {}  # row -> {variant: (unit, [values])}, both in first-seen order
    targets = {}  # row -> {reference: ratio}
    notes = []
    for line in lines:
        parts = line.rstrip("\n").split("\t")
        if parts[0] == "BENCH" and len(parts) == 5:
            _, row, variant, unit, value = parts
            entry = rows.setdefault(row, {}).setdefault(variant, (unit, []))
            entry[1].append(float(value))
        elif parts[0] == "BENCHTARGET" and len(parts) == 4:
            targets.setdefault(parts[1], {})[parts[2]] = float(parts[3])
        elif parts[0] == "BENCHNOTE" and len(parts) == 2:
            if parts[1] not in notes:
                notes.append(parts[1])
    return rows, targets, notes


def speedup(unit, subject, reference):
    if unit.endswith("/s"):
        return subject / reference if reference else float("inf")
    return reference / subject if subject else float("inf")


def figure(value, unit):
    return "%.4g %s" % (value, unit)


def table(rows, targets):
    out = []
    header = ("benchmark", "variant", "median", "runs", "ratio", "target")
    lines = []
    for row, variants in rows.items():
        names = list(variants)
        subject = names[0]
        unit, values = variants[subject]
        med = statistics.median(values)
        goal = targets.get(row, {})
        own = ""
        if "=" in goal:
            own = ">= %g: %s" % (goal["="], "met" if med >= goal["="] else "NOT MET")
        lines.append((row, subject, figure(med, unit), str(len(values)), "", own))
        for ref in names[1:]:
            ref_unit, ref_values = variants[ref]
            ref_med = statistics.median(ref_values)
            ratio = ""
            verdict = ""
            if ref_unit == unit and unit not in ("rel.err", "trace/n"):
                r = speedup(unit, med, ref_med)
                ratio = "%.2fx" % r
                if ref in goal:
                    verdict = ">= %gx: %s" % (goal[ref], "met" if r >= goal[ref] else "NOT MET")
            lines.append(("", ref, figure(ref_med, ref_unit), str(len(ref_values)), ratio, verdict))
        for ref, want in goal.items():
            if ref != "=" and ref not in variants:
                lines.append(("", ref, "not measured", "", "", ">= %gx: unknown" % want))
    widths = [max(len(h), *(len(l[i]) for l in lines)) if lines else len(h)
              for i, h in enumerate(header)]

    def fmt(cells):
        return " | ".join(c.rjust(w) if i in (2, 3, 4) else c.ljust(w)
                          for i, (c, w) in enumerate(zip(cells, widths))).rstrip()

    out.append(fmt(header))
    out.append("-+-".join("-" * w for w in widths))
    for i, l in enumerate(lines):
        if l[0] and i:
            out.append("")
        out.append(fmt(l))
    return "\n".join(out)


def main():
    lines = []
    if len(sys.argv) > 1:
        for path in sys.argv[1:]:
            with open(path) as f:
                lines.extend(f)
    else:
        lines = sys.stdin.readlines()
    rows, targets, notes = read(lines)
    if not rows:
        print("no benchmark results", file=sys.stderr)
        return 1
    print(table(rows, targets))
    if notes:
        print()
        for n in notes:
            print("* " + n)
    return 0


if __name__ == "__main__":
    sys.exit(main())
