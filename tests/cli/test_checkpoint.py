#!/usr/bin/env python3
"""Checkpoints: runs stopped at random instants (SIGKILL, SIGTERM) and resumed
give the bytes of a run that never stopped.

Each trial starts tessbatch with --checkpoint, stops it after a random delay,
then runs it again with --resume while a checkpoint is there (from the start
when none is) until a run completes; P, G, standard output and standard
error of that last run must equal the uninterrupted run's. Over MPI ranks
(when MPIEXEC is given) the same with mpirun -np 2, and with the points as
.u8bin inputs over -np 3. The accelerated rule (its checkpoints kept at the
rounds with no pivot pending) in one process and over two ranks.

Usage: test_checkpoint.py TESSBATCH MAKE_SAMPLE [MPIEXEC]
"""
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

TESSBATCH, MAKE_SAMPLE = sys.argv[1:3]
MPIEXEC = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
MPI_OPTIONS = ["--oversubscribe", "--allow-run-as-root", "--mca", "mpi_yield_when_idle", "1"]
ENVIRONMENT = dict(os.environ, OMP_WAIT_POLICY="passive")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def run(command, cwd):
    done = subprocess.run(command, cwd=cwd, capture_output=True, timeout=300, env=ENVIRONMENT)
    return done.returncode, done.stdout, done.stderr


def results(folder):
    # The published files alone: a stopped run's temporaries are removed by
    # the next run only once their process is gone, which under load can be
    # after that run started.
    return {name: open(os.path.join(folder, name), "rb").read()
            for name in ["P_6", "G_6"] if os.path.exists(os.path.join(folder, name))}


def trial(work, launcher, options, every, stop, delay, label):
    """One run stopped after delay seconds (or once delay(work) returns) by
    signal stop, then resumed."""
    out = os.path.join(work, "out")
    checkpoint = os.path.join(work, "state.ckpt")
    for leftover in os.listdir(work):
        if leftover.startswith("state.ckpt"):
            os.remove(os.path.join(work, leftover))
    subprocess.run(["rm", "-rf", out])
    command = launcher + [TESSBATCH] + options + ["-o", out, "--checkpoint", checkpoint,
                                                   "--checkpoint-every", every]
    first = subprocess.Popen(command, cwd=work, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, env=ENVIRONMENT, start_new_session=True)
    if callable(delay):
        delay(work)
    else:
        time.sleep(delay)
    first.send_signal(stop)
    first.wait()
    stop_session(first.pid)
    for attempt in range(3):
        have = any(f.startswith("state.ckpt") and not ".tmp" in f for f in os.listdir(work))
        got = run(command + (["--resume", checkpoint] if have else []), work)
        if got[0] == 0:
            return got, results(out), have
    check(False, label + ": no run completed after the stop")
    return None, None, False


def session_members(session):
    """The processes of a session (mpirun puts each rank in a process group
    of its own, in mpirun's session)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # After the name: state, parent, process group, session.
        if int(fields[3]) == session and fields[0] != "Z":
            found.append(int(entry))
    return found


def stop_session(session):
    """Kills what is left of a stopped run's session and waits until it is
    gone: mpirun killed leaves its ranks running for a while, and one that
    finishes then removes its checkpoint under the resumed run."""
    ends = time.monotonic() + 60.0
    while time.monotonic() < ends:
        left = session_members(session)
        if not left:
            return
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.01)


def checkpoint_written(work, name="state.ckpt.2", timeout=60.0):
    """Waits until checkpoint file name (by default rank 2's of three) is in
    place."""
    ends = time.monotonic() + timeout
    while time.monotonic() < ends and not os.path.exists(os.path.join(work, name)):
        time.sleep(0.01)


def series(work, launcher, options, reference, trials, label, rng, last="state.ckpt"):
    """trials runs stopped at random instants and resumed. When none of the
    others met a checkpoint (a short run under load), the last trial is
    stopped once checkpoint file `last` (the last rank's) is in place, so
    that every series resumes from one."""
    resumed = 0
    for i in range(trials):
        every = rng.choice(["1", "3", "1s"])
        stop = rng.choice([signal.SIGKILL, signal.SIGKILL, signal.SIGTERM])
        delay = rng.uniform(0.0, reference["seconds"])
        name = "%s, trial %d (every %s, %s after %.2f s)" % (label, i, every, stop.name, delay)
        if i == trials - 1 and resumed == 0:
            every = "1"
            delay = lambda w: checkpoint_written(w, last)
            name = "%s, trial %d (every 1, %s after a checkpoint)" % (label, i, stop.name)
        got, files, had = trial(work, launcher, options, every, stop, delay, name)
        print(name, "resumed from a checkpoint" if had else "ran from the start", flush=True)
        if got is None:
            continue
        resumed += had
        check(files == reference["files"], name + ": P and G")
        check(got[1] == reference["out"], name + ": standard output")
        check(got[2] == reference["err"], name + ": standard error")
        left = [f for f in os.listdir(work) if f.startswith("state.ckpt") and ".tmp" not in f]
        check(not left, name + ": checkpoint files left after the run: " + " ".join(left))
    check(resumed > 0, label + ": no trial resumed from a checkpoint")


def reference_run(work, launcher, options):
    out = os.path.join(work, "reference")
    started = time.monotonic()
    code, stdout, stderr = run(launcher + [TESSBATCH] + options + ["-o", out], work)
    seconds = time.monotonic() - started
    check(code == 0, "the reference run")
    return {"files": results(out), "out": stdout, "err": stderr, "seconds": seconds}


def main():
    rng = random.Random(20)
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([MAKE_SAMPLE, os.path.join(work, "lala"), "6", "12000", "64"],
                       check=True, capture_output=True)
        options = ["-d", "lala", "-n", "6", "-r", "60", "-g", "auto", "-m", "0.002"]
        for threads in ["1", "3"]:
            opts = options + ["-j", threads]
            reference = reference_run(work, [], opts)
            series(work, [], opts, reference, 8, "one process, -j " + threads, rng)
        # The accelerated rule: a checkpoint at a round with no pending pivot
        # and its round counter go on to the same draws.
        accelerated = options + ["--pivot", "accelerated", "--seed", "7", "-j", "3"]
        reference = reference_run(work, [], accelerated)
        series(work, [], accelerated, reference, 6, "accelerated, one process", rng)
        # A checkpoint of other settings, or none, is refused before any work.
        got = run([TESSBATCH] + options + ["-o", "x", "--resume", "missing.ckpt"], work)
        check(got[0] == 1 and b"checkpoint 'missing.ckpt'" in got[2], "a missing checkpoint")
        if MPIEXEC:
            launcher = [MPIEXEC] + MPI_OPTIONS + ["-np", "2"]
            # One column a pass over the text, nothing held in memory: with
            # the default lookahead, the cache's byte tier or the scratch store
            # the factorisation is too short beside mpirun's start for random
            # stops to meet a checkpoint (the one-process series covers them).
            ranks = options[:8] + ["-m", "0", "--scratch", "none", "-j", "2", "--lookahead", "1"]
            reference = reference_run(work, launcher, ranks)
            check(reference["files"] == reference_run(work, [], options)["files"],
                  "two ranks against one process")
            series(work, launcher, ranks, reference, 4, "two ranks", rng, "state.ckpt.1")
            accelerated = ranks[:8] + ["-m", "0", "--scratch", "none", "-j", "2", "--pivot",
                                       "accelerated", "--seed", "7"]
            reference = reference_run(work, launcher, accelerated)
            check(reference["files"] == reference_run(work, [], accelerated)["files"],
                  "the accelerated rule, two ranks against one process")
            series(work, launcher, accelerated, reference, 4, "accelerated, two ranks", rng,
                   "state.ckpt.1")
            # The same points as .u8bin inputs over three ranks, which cut
            # files: the text run's P and G.
            subprocess.run([MAKE_SAMPLE, "--format", "u8bin", os.path.join(work, "bin"), "6",
                            "12000", "64"], check=True, capture_output=True)
            inputs = []
            for name in sorted(os.listdir(os.path.join(work, "bin"))):
                inputs += ["--input", os.path.join("bin", name)]
            binary = inputs + options[4:] + ["-j", "2", "--lookahead", "1"]
            launcher = [MPIEXEC] + MPI_OPTIONS + ["-np", "3"]
            check(reference_run(work, launcher, binary)["files"] ==
                  reference_run(work, [], options)["files"],
                  "binary inputs over three ranks against the text files on one process")
            # Stopped once the last rank's first checkpoint is in place (a
            # binary run is too short for stops at random instants to meet
            # its checkpoints).
            binary += ["-r", "240"]
            reference = reference_run(work, launcher, binary)
            for stop in [signal.SIGKILL, signal.SIGTERM]:
                label = "binary inputs, three ranks, " + stop.name + " after a checkpoint"
                got, files, had = trial(work, launcher, binary, "1", stop, checkpoint_written,
                                        label)
                check(had and files == reference["files"] and got[1:] == (
                    reference["out"], reference["err"]), label + ": resumed to the same bytes")
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("every stopped run resumed to the same bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
