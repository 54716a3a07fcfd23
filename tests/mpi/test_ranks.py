#!/usr/bin/env python3
"""tessbatch over 1 to 4 MPI ranks against one process, byte for byte.

Each case runs one process first, then mpirun with every rank count, on the
same descriptor folder with the same options, and compares standard output,
standard error and every result file; the cases with threads per rank run
the one process on one thread. A failing run must fail on every
rank count with the one-process lines (mpirun adds its own notice after
them) and leave the earlier result files as they were.

Usage: test_ranks.py TESSBATCH MPIEXEC SOURCE_DIR CASE
"""
import hashlib
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

TESSBATCH, MPIEXEC, SOURCE, CASE = sys.argv[1:5]
RANKS = [1, 2, 3, 4]
MPI_OPTIONS = ["--oversubscribe", "--allow-run-as-root", "--mca", "mpi_yield_when_idle", "1"]
# Threads per rank, each against one process on one thread.
THREAD_OPTIONS = [["-j", "1"], ["-j", "3"]]
FORMATS = ["text", "npy"]
GOLDEN = os.path.join(SOURCE, "tests/data/golden/tessbatch")

failures = []


# Ranks and their threads share the cores: waiting threads sleep.
ENVIRONMENT = dict(os.environ, OMP_WAIT_POLICY="passive")


# The memory available, which the warning of a budget above it names, changes
# from run to run on a busy machine: compared as one figure.
AVAILABLE = re.compile(rb"(is more than the )\d+( bytes available)")


def run(command, cwd):
    done = subprocess.run(command, cwd=cwd, capture_output=True, timeout=300, env=ENVIRONMENT)
    return done.returncode, done.stdout, AVAILABLE.sub(rb"\1N\2", done.stderr)


def folder_bytes(path):
    """Every entry's bytes; a folder as None."""
    def content(name):
        entry = os.path.join(path, name)
        return None if os.path.isdir(entry) else open(entry, "rb").read()
    return {name: content(name) for name in sorted(os.listdir(path))}


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def compare(work, lala, options, label, sentinel=None, threads=None, after=None, base_options=None):
    """Runs one process and every rank count with options; compares.

    lala: the descriptor folder, or a list of arguments naming the inputs.
    threads: options for the ranks' threads, the one process then on one.
    after(name): more checks after each run. base_options: the one
    process's options in place of options."""
    def fresh(name):
        out = os.path.join(work, name)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        if sentinel:
            for file, text in sentinel.items():  # None: a folder in the file's place
                if text is None:
                    os.makedirs(os.path.join(out, file))
                else:
                    open(os.path.join(out, file), "wb").write(text)
        return out

    source = lala if isinstance(lala, list) else ["--dir", lala]
    base_out = fresh("one")
    base = run([TESSBATCH] + source + ["--output", base_out] +
               (options if base_options is None else base_options) +
               (["-j", "1"] if threads else []), work)
    expected = folder_bytes(base_out)
    if after:
        after(label + ", one process")
    for ranks in RANKS:
        out = fresh("ranks%d" % ranks)
        got = run([MPIEXEC] + MPI_OPTIONS + ["-np", str(ranks), TESSBATCH] + source +
                  ["--output", out] + options + (threads or []), work)
        # Messages name the result files: the output folders differ.
        got = (got[0], got[1], got[2].replace(out.encode(), base_out.encode()))
        name = "%s, %d ranks, %s" % (label, ranks, " ".join(options + (threads or [])))
        check(got[1] == base[1], name + ": standard output")
        if base[0] == 0:
            check(got[0] == 0, name + ": exit status %d" % got[0])
            check(got[2] == base[2], name + ": standard error")
        else:
            check(got[0] != 0, name + ": exit status 0 for a failing run")
            check(got[2].startswith(base[2]), name + ": standard error starts as one process's")
            check(b"tessbatch" not in got[2][len(base[2]):], name + ": one message only")
        check(folder_bytes(out) == expected, name + ": result files")
        if after:
            after(name)
    return base, expected


def report_check(work, report):
    """A check for compare's after: the digests of the report at path report
    are those of the files it names; the report is then removed."""
    def report_matches(name):
        with open(report) as f:
            written = json.load(f)
        for result in written["results"]:
            with open(os.path.join(work, result["path"]), "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            check(result["sha256"] == digest, name + ": report digest of " + result["name"])
        os.remove(report)
    return report_matches


def write_folder(path, files):
    """files: {number: [lines]}; writes imgNNN_sift_data."""
    os.makedirs(path)
    for number, lines in files.items():
        with open(os.path.join(path, "img%03d_sift_data" % number), "w") as f:
            f.write("".join(line + "\n" for line in lines))


def sift_lines(rng, count, m=16):
    return [" ".join(str(rng.randrange(0, 40)) for _ in range(m)) for _ in range(count)]


def uneven_files():
    """Uneven files, empty ones and missing ones, with duplicate points."""
    rng = random.Random(15)
    sizes = {1: 13, 2: 0, 3: 1, 4: 40, 5: 0, 6: 25, 7: 7, 8: 3}
    files = {number: sift_lines(rng, size) for number, size in sizes.items()}
    files[4][7] = files[1][2]  # duplicates across ranks and within one file
    files[6][0] = files[1][2]
    files[7][1] = files[7][0]
    return files


def many_files():
    """About 9000 points of 8 values in uneven files, an empty one, duplicates."""
    rng = random.Random(12)
    sizes = {1: 2500, 2: 1800, 3: 0, 4: 2700, 5: 2300, 6: 9}
    files = {number: sift_lines(rng, size, 8) for number, size in sizes.items()}
    files[4][100] = files[1][2000]
    files[5][7] = files[5][6]
    return files


def case_golden(work):
    for name in ["messy", "tiny_values"]:
        lala = os.path.join(GOLDEN, name, "lala") + "/"
        golden = os.path.join(GOLDEN, name, "expected")
        for fmt in FORMATS:
            for threads in THREAD_OPTIONS:
                _, files = compare(work, lala, ["--format", fmt], name, threads=threads)
        # The text results once more against the golden files themselves.
        _, files = compare(work, lala, [], name)
        for result in ["P_20", "G_20"]:
            check(files[result] == open(os.path.join(golden, result), "rb").read(),
                  name + ": golden " + result)


def case_uneven(work):
    lala = os.path.join(work, "lala")
    write_folder(lala, uneven_files())
    # Budgets that cache nothing, part of each rank's points, or all of them.
    for memory in ["0", "7K", "12K", "14"]:
        for fmt in FORMATS:
            compare(work, lala, ["-n", "10", "-r", "12", "-m", memory, "-f", fmt], "uneven")
    for memory in ["0", "12K"]:
        for threads in THREAD_OPTIONS:
            compare(work, lala, ["-n", "10", "-r", "12", "-m", memory], "uneven", threads=threads)
    # Blocks large enough for three threads in every rank's rows: the cached
    # points and the files past the cache split among them, pivots moving
    # between ranks.
    many = os.path.join(work, "many")
    write_folder(many, many_files())
    for memory in ["0", "900K"]:  # nothing cached, the first 4050 points
        for threads in THREAD_OPTIONS:
            compare(work, many, ["-n", "6", "-r", "8", "-g", "0.02", "-m", memory],
                    "many points", threads=threads)
    for seed in ["1", "7"]:
        for memory in ["0", "14"]:
            compare(work, lala, ["-n", "10", "-r", "30", "-m", memory, "--pivot", "random",
                                 "--seed", seed], "uneven, random pivots")
    compare(work, lala, ["-n", "10", "-r", "40", "-t", "3", "-g", "0.02"], "uneven, tolerance")
    # The automatic gamma (its sample spread over the ranks) and the run
    # report, whose digests are those of the files it names.
    report = os.path.join(work, "report.json")
    report_matches = report_check(work, report)

    for memory in ["0", "7K", "14"]:
        for pivot in ["greedy", "random"]:
            compare(work, lala, ["-n", "10", "-r", "12", "-m", memory, "--pivot", pivot,
                                 "--gamma", "auto", "--report", report], "uneven, auto gamma",
                    after=report_matches)
    compare(work, lala, ["-n", "10", "-r", "0"], "uneven, rank 0")


def case_tier(work):
    """The byte tier: budgets that cache nothing, K points with every other
    one in the tier (K < n < 8K), K with points past the tier (n > 8K), and
    all; the results and lines of each as those of the budget that caches
    nothing, but for the budget's own lines. Then a value that is not a byte
    among the tier's points, which ends the tier there."""
    many_bytes = many_files()
    not_bytes = many_files()
    not_bytes[1][1200] = " ".join(["300"] + not_bytes[1][1200].split()[1:])
    not_bytes[4][30] = " ".join(["0.5"] + not_bytes[4][30].split()[1:])
    for label, files in [("tier", many_bytes), ("tier, values past 255", not_bytes)]:
        many = os.path.join(work, label.replace(" ", "_").replace(",", ""))
        write_folder(many, files)
        reference = None
        # 9309 points, G 595776 bytes: K = 0, 339, 2016, all.
        for memory in ["0", "650K", "763K", "14"]:
            for threads in [None] + THREAD_OPTIONS:
                base, expected = compare(work, many, ["-n", "6", "-r", "8", "-g", "0.02", "-m",
                                                      memory], label, threads=threads)
                budget = (b"using all available memory", b"warning: ", b"total point : ")
                lines = (base[0], base[1], [line for line in base[2].splitlines()
                                            if not line.startswith(budget)], expected)
                if reference is None:
                    reference = lines
                check(lines == reference, "%s, -m %s: as without a cache" % (label, memory))


def case_tiny(work):
    """Fewer points than ranks and than the rank asked for."""
    lala = os.path.join(work, "lala")
    rng = random.Random(3)
    write_folder(lala, {1: sift_lines(rng, 1, 4), 3: sift_lines(rng, 2, 4)})
    for fmt in FORMATS:
        compare(work, lala, ["-n", "3", "-r", "10", "-f", fmt], "tiny")
        compare(work, lala, ["-n", "3", "-r", "10", "-f", fmt, "-q"], "tiny, quiet")
    compare(work, lala, ["-n", "3", "-r", "10", "--progress"], "tiny, progress line")


def case_failures(work):
    """A bad line in a file that rank 2 of 4 owns, before and after another."""
    rng = random.Random(7)
    files = {number: sift_lines(rng, 10, 8) for number in [1, 2, 3, 4]}
    sentinel = {"P_4": b"earlier P", "G_4": b"earlier G", "P_4.npy": b"x", "G_4.npy": b"y"}
    bad_rank2 = dict(files)
    bad_rank2[3] = list(files[3])
    bad_rank2[3][4] = "1 2 x 4 5 6 7 8"
    both = dict(bad_rank2)
    both[4] = list(files[4])
    both[4][1] = "1 2 3"  # short line in rank 3's file, after rank 2's in serial order
    both[2] = list(files[2])
    both[2][8] = "1 2 3 4 5 6 7 8 9"  # long line in rank 1's file, the earliest
    for label, folder in [("bad line of rank 2", bad_rank2), ("bad lines of ranks 1 to 3", both)]:
        lala = os.path.join(work, label.replace(" ", "_"))
        write_folder(lala, folder)
        # Read in the first round, cached in part, cached.
        for memory, fmt in [("0", "text"), ("3K", "text"), ("14", "text"), ("14", "npy")]:
            base, _ = compare(work, lala, ["-n", "4", "-r", "5", "-m", memory, "-f", fmt], label,
                              sentinel)
            check(base[0] == 1 and b"sift_data:" in base[2], label + ": one process fails")
    # G cannot replace its target (a folder): P is written, G is not, as with
    # one process; the .npy G is written by every rank before the rename.
    lala = os.path.join(work, "good")
    write_folder(lala, files)
    for fmt, target in [("text", "G_4"), ("npy", "G_4.npy")]:
        base, _ = compare(work, lala, ["-n", "4", "-r", "3", "-f", fmt], "G on a folder",
                          {target: None})
        check(base[0] == 1 and b"cannot write result file" in base[2], "G on a folder fails")
    # The output folder cannot be made (its parent is missing): rank 0 fails
    # before anything is read, and so does every rank.
    base = run([TESSBATCH, "--dir", lala, "-n", "4", "--output", "missing/deeper/"], work)
    got = run([MPIEXEC] + MPI_OPTIONS + ["-np", "3", TESSBATCH, "--dir", lala, "-n", "4",
                                          "--output", "missing/deeper/"], work)
    check(base[0] == 1 and got[0] != 0 and got[2].startswith(base[2]) and got[1] == base[1],
          "output folder that cannot be made")

# The binary input formats, the .npy ones by their value type; the float
# ones hold fractions.
BINARY_FORMATS = ["bvecs", "fvecs", "ivecs", "u8bin", "fbin", "i8bin", "npy_u1", "npy_f4",
                  "npy_f8"]
FLOAT_FORMATS = ["fvecs", "fbin", "npy_f4", "npy_f8"]


def binary_bytes(points, m, fmt):
    """The bytes of one file of points (lists of m values) in fmt."""
    code = {"bvecs": "B", "fvecs": "f", "ivecs": "i", "u8bin": "B", "fbin": "f", "i8bin": "b",
            "npy_u1": "B", "npy_f4": "f", "npy_f8": "d"}[fmt]
    rows = [struct.pack("<%d%s" % (m, code), *p) for p in points]
    if fmt.endswith("vecs"):
        return b"".join(struct.pack("<i", m) + row for row in rows)
    if fmt.endswith("bin"):
        return struct.pack("<II", len(points), m) + b"".join(rows)
    header = "{'descr': '%s', 'fortran_order': False, 'shape': (%d, %d), }" % (
        {"B": "|u1", "f": "<f4", "d": "<f8"}[code], len(points), m)
    header += " " * (63 - (10 + len(header)) % 64) + "\n"
    return b"\x93NUMPY\x01\x00" + struct.pack("<H", len(header)) + header.encode() + b"".join(rows)


def write_inputs(folder, files, m, formats):
    """files: lists of points; file i in formats[i % len(formats)].
    Returns the --input arguments in file order."""
    os.makedirs(folder)
    arguments = []
    for i, points in enumerate(files):
        fmt = formats[i % len(formats)]
        path = os.path.join(folder, "part%d.%s" % (i, fmt.split("_")[0]))
        with open(path, "wb") as f:
            f.write(binary_bytes(points, m, fmt))
        arguments += ["--input", path]
    return arguments


def points_of(lines, fractions=False):
    return [[int(v) / 8 if fractions else int(v) for v in line.split()] for line in lines]


def text_results(work, points, options):
    """P and G of one process on the same points as text files."""
    folder = os.path.join(work, "as_text")
    shutil.rmtree(folder, ignore_errors=True)
    write_folder(folder, {i + 1: [" ".join(repr(v) for v in p) for p in f]
                          for i, f in enumerate(points)})
    out = os.path.join(work, "text_out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    code, _, _ = run([TESSBATCH, "--dir", folder, "-n", str(len(points)), "--output", out] +
                     options, work)
    check(code == 0, "the text run of the same points")
    return folder_bytes(out)


def uneven_lines():
    return [uneven_files()[k] for k in sorted(uneven_files())]


def compare_success(work, inputs, options, label, **more):
    """compare for a run that must succeed."""
    base, files = compare(work, inputs, options, label, **more)
    check(base[0] == 0, label + " " + " ".join(options) + ": one process fails: " +
          base[2].decode(errors="replace")[-300:])
    return files


def case_binary_formats(work):
    """Every format over ranks that cut files, against one process and text."""
    for fmt in BINARY_FORMATS:
        points = [points_of(lines, fmt in FLOAT_FORMATS) for lines in uneven_lines()]
        inputs = write_inputs(os.path.join(work, fmt), points, 16, [fmt])
        # Budgets that cache nothing, part of each rank's points, or all.
        for memory, result in [("0", "text"), ("7K", "npy"), ("14", "text")]:
            options = ["-r", "12", "-m", memory, "-f", result]
            files = compare_success(work, inputs, options, fmt)
            check(files == text_results(work, points, options), fmt + ", -m " + memory +
                  ": the results of the same points as text")


def case_binary_options(work):
    """Threads, pivot rules, automatic gamma and reports over binary inputs."""
    # One input of each format in turn.
    mixed = write_inputs(os.path.join(work, "mixed"), [points_of(l) for l in uneven_lines()], 16,
                         BINARY_FORMATS)
    for memory in ["0", "12K"]:
        for threads in THREAD_OPTIONS:
            compare_success(work, mixed, ["-r", "12", "-m", memory], "mixed", threads=threads)
    for seed, memory in [("1", "0"), ("7", "14")]:
        compare_success(work, mixed, ["-r", "30", "-m", memory, "--pivot", "random", "--seed",
                                      seed], "mixed, random pivots")
    compare_success(work, mixed, ["-r", "40", "-t", "3", "-g", "0.02"], "mixed, tolerance")
    report = os.path.join(work, "report.json")
    report_matches = report_check(work, report)

    for memory, pivot in [("0", "greedy"), ("7K", "random"), ("14", "greedy")]:
        compare_success(work, mixed, ["-r", "12", "-m", memory, "--pivot", pivot, "--gamma", "auto",
                              "--report", report], "mixed, auto gamma", after=report_matches)
    # Fewer points than ranks and than the rank asked for.
    tiny = write_inputs(os.path.join(work, "tiny"),
                        [[[1, 2, 3, 4]], [], [[0, 5, 0, 2], [9, 9, 1, 0]]], 4,
                        ["u8bin", "bvecs", "npy_f8"])
    for options in [["-r", "10"], ["-r", "10", "-f", "npy", "-q"], ["-r", "10", "--progress"]]:
        compare_success(work, tiny, options, "tiny")
    # Files of several spans (65536 records each), cut by the ranks inside
    # spans, read by three threads a rank.
    rng = random.Random(5)
    big = [[[rng.randrange(0, 256) for _ in range(4)] for _ in range(n)] for n in [140000, 9]]
    for fmt in ["u8bin", "fvecs"]:
        inputs = write_inputs(os.path.join(work, "big_" + fmt), big, 4, [fmt])
        for memory in ["0", "10M"]:  # nothing cached, 86,000 points (past a span)
            compare_success(work, inputs, ["-r", "6", "-g", "0.001", "-m", memory], "big " + fmt,
                    threads=["-j", "3"])


def case_binary_failures(work):
    """Bad records in ranges of ranks 0 to 3, bad headers met by every rank."""
    rng = random.Random(9)
    m = 8
    files = [[[rng.randrange(0, 40) for _ in range(m)] for _ in range(n)] for n in [10, 13, 7, 10]]
    formats = ["u8bin", "fbin", "ivecs", "fvecs"]
    sentinel = {"P_4": b"earlier P", "G_4": b"earlier G", "P_4.npy": b"x", "G_4.npy": b"y"}

    def spoil(bad):
        """bad: {file: (record, how)}; the files' bytes with those records spoilt."""
        out = []
        for i, points in enumerate(files):
            data = bytearray(binary_bytes(points, m, formats[i]))
            if i in bad:
                record, how = bad[i]
                step = 4 + 4 * m if formats[i].endswith("vecs") else m * (1 if i == 0 else 4)
                at = (8 if formats[i].endswith("bin") else 0) + record * step
                if how == "dimension":
                    data[at:at + 4] = struct.pack("<i", m - 1)
                elif how == "nan":
                    data[at + 8:at + 12] = struct.pack("<f", float("nan"))
                elif how == "negative":
                    data[at + 8:at + 12] = struct.pack("<i", -3)
            out.append(bytes(data))
        return out

    def inputs_of(label, contents):
        folder = os.path.join(work, label.replace(" ", "_"))
        os.makedirs(folder)
        arguments = []
        for i, data in enumerate(contents):
            path = os.path.join(folder, "part%d.%s" % (i, formats[i]))
            open(path, "wb").write(data)
            arguments += ["--input", path]
        return arguments

    # Global points 0-9, 10-22, 23-29, 30-39: the NaN (point 21) lies in a
    # file that ranks share, the negative value (25) and the dimension (34)
    # after it in serial order.
    # Read in the first round, the first 20 points cached, all cached.
    everything = [("0", "text"), ("3K", "text"), ("14", "text"), ("14", "npy")]
    cases = [("NaN in a shared file", {1: (11, "nan")}, everything),
             ("bad records of three files",
              {1: (11, "nan"), 2: (2, "negative"), 3: (4, "dimension")},
              [("0", "text"), ("3K", "text"), ("14", "npy")]),
             ("negative value", {2: (2, "negative")}, [("3K", "text")]),
             ("dimension of the last file", {3: (4, "dimension")}, [("0", "text")])]
    for label, bad, budgets in cases:
        inputs = inputs_of(label, spoil(bad))
        for memory, fmt in budgets:
            base, _ = compare(work, inputs, ["-r", "5", "-m", memory, "-f", fmt], label, sentinel)
            check(base[0] == 1 and b": record " in base[2], label + ": one process fails")
    # Headers that disagree with the length, found when the files open.
    good = spoil({})
    truncated = list(good)
    truncated[2] = good[2][:-5]  # the .ivecs file ends inside its last record
    header = list(good)
    header[1] = struct.pack("<II", 14, m) + good[1][8:]  # one point more than the .fbin holds
    for label, contents in [("truncated record", truncated), ("header and size", header)]:
        inputs = inputs_of(label, contents)
        base, _ = compare(work, inputs, ["-r", "5"], label, sentinel)
        check(base[0] == 1 and b"part" in base[2], label + ": one process fails")


def case_scratch(work):
    """The scratch store on every rank (each its own, of its own points): the
    bytes of one process without it, and the folder empty after each run."""
    folder = os.path.join(work, "scratch")
    os.makedirs(folder)

    def empty(name):
        check(os.listdir(folder) == [], name + ": the scratch folder is left empty")

    uneven = os.path.join(work, "lala")
    write_folder(uneven, uneven_files())
    many = os.path.join(work, "many")
    write_folder(many, many_files())
    for lala, files, memory in [(uneven, "10", "0"), (uneven, "10", "7K"), (many, "6", "0"),
                                (many, "6", "900K")]:
        options = ["-n", files, "-r", "12", "-g", "0.02", "-m", memory]
        plain_out = os.path.join(work, "plain")
        shutil.rmtree(plain_out, ignore_errors=True)
        plain = run([TESSBATCH, "--dir", lala, "--output", plain_out, "--scratch", "none",
                     "-j", "1"] + options, work)
        for threads in THREAD_OPTIONS:
            label = "scratch, %s, -m %s" % (os.path.basename(lala), memory)
            base, expected = compare(work, lala, options + ["--scratch", folder], label,
                                     threads=threads, after=empty)
            check(base == plain, label + ": one process's output without the store")
            check(expected == folder_bytes(plain_out), label + ": results without the store")


def long_files():
    """750 points of 16 values in uneven files: passes long enough at rank 150
    for the stored columns to take the finished ones in several sweeps."""
    rng = random.Random(21)
    return {number: sift_lines(rng, size) for number, size in {1: 300, 2: 0, 3: 250, 4: 200}.items()}


def case_lookahead(work):
    """--lookahead B over ranks against one process one column a pass (the
    passes shown, with --progress, against one process with the same B)."""
    lala = os.path.join(work, "lala")
    write_folder(lala, uneven_files())
    many = os.path.join(work, "many")
    write_folder(many, many_files())
    tiny = os.path.join(work, "tiny")
    rng = random.Random(3)
    write_folder(tiny, {1: sift_lines(rng, 1, 4), 3: sift_lines(rng, 2, 4)})
    cases = [
        (lala, ["-n", "10", "-r", "30"], ["0", "7K", "14"], [None]),
        (lala, ["-n", "10", "-r", "40", "-t", "3", "-g", "0.02"], ["0", "14"], [None]),
        (many, ["-n", "6", "-r", "24", "-g", "0.02"], ["0", "900K"], THREAD_OPTIONS),
        (tiny, ["-n", "3", "-r", "10"], ["0", "14"], [None]),
    ]
    for folder, options, memories, threads_list in cases:
        for memory in memories:
            for threads in threads_list:
                common = options + ["-m", memory]
                for b in ["3", "16"]:
                    compare(work, folder, common + ["--lookahead", b], "lookahead " + b,
                            threads=threads, base_options=common + ["--lookahead", "1"])
    compare(work, lala, ["-n", "10", "-r", "30", "-m", "0", "--lookahead", "8", "--progress"],
            "lookahead, passes shown")
    long = os.path.join(work, "long")
    write_folder(long, long_files())
    for memory in ["0", "7K"]:
        common = ["-n", "4", "-r", "150", "-g", "0.002", "-m", memory]
        compare(work, long, common + ["--lookahead", "64"], "lookahead 64, sweeps",
                base_options=common + ["--lookahead", "1"])
    for name in ["messy", "tiny_values"]:
        golden = os.path.join(GOLDEN, name, "lala") + "/"
        compare(work, golden, ["--lookahead", "8"], name + ", lookahead",
                base_options=[])


def case_accelerated(work):
    """--pivot accelerated over ranks against one process: every budget,
    threads per rank, proposals across ranks, passes shown, duplicates."""
    lala = os.path.join(work, "lala")
    write_folder(lala, uneven_files())
    many = os.path.join(work, "many")
    write_folder(many, many_files())
    cases = [
        (lala, ["-n", "10", "-r", "30"], ["0", "7K", "14"], [None]),
        (lala, ["-n", "10", "-r", "40", "-t", "3", "-g", "0.02"], ["0", "14"], [None]),
        (many, ["-n", "6", "-r", "24", "-g", "0.02"], ["0", "900K"], THREAD_OPTIONS),
    ]
    for folder, options, memories, threads_list in cases:
        for memory in memories:
            for threads in threads_list:
                for seed in ["0", "9"]:
                    compare(work, folder, options + ["-m", memory, "--pivot", "accelerated",
                                                     "--seed", seed], "accelerated",
                            threads=threads)
    compare(work, lala, ["-n", "10", "-r", "30", "-m", "0", "--pivot", "accelerated",
                         "--progress"], "accelerated, passes shown")
    long = os.path.join(work, "long")
    write_folder(long, long_files())
    for memory in ["0", "7K"]:
        compare(work, long, ["-n", "4", "-r", "150", "-g", "0.002", "-m", memory, "--pivot",
                             "accelerated", "--seed", "4", "--progress"], "accelerated, sweeps")
    for name in ["messy", "tiny_values"]:
        golden = os.path.join(GOLDEN, name, "lala") + "/"
        compare(work, golden, ["--pivot", "accelerated", "--seed", "3"], name + ", accelerated")


def main():
    cases = {"golden": case_golden, "uneven": case_uneven, "tiny": case_tiny,
             "failures": case_failures, "binary_formats": case_binary_formats,
             "binary_options": case_binary_options,
             "binary_failures": case_binary_failures, "tier": case_tier,
             "scratch": case_scratch, "lookahead": case_lookahead,
             "accelerated": case_accelerated}
    with tempfile.TemporaryDirectory() as work:
        cases[CASE](work)
    if failures:
        print("%d comparisons failed" % len(failures))
        return 1
    print("all comparisons byte-identical")
    return 0


if __name__ == "__main__":
    sys.exit(main())
