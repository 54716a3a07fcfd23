"""Progress of the in-memory factorisations: the lines and where they go,
the time-left model, and stopping from the callback (KeyboardInterrupt)."""

import io
import time

import numpy as np
import pytest

import tess
from tess import _core, _progress
from conftest import assert_same_bits, sift_like


def test_column_work_is_the_sum_of_the_column_costs():
    for n, m, begin, end in [(1, 1, 0, 1), (7, 3, 0, 7), (1000, 128, 17, 400), (50, 2, 49, 50), (9, 4, 5, 5)]:
        ks = range(begin, end)
        assert _progress.kernel_terms(n, m, begin, end) == sum((n - k - 1) * m for k in ks)
        assert _progress.multiply_adds(n, begin, end) == sum((n - k - 1) * 2 * k for k in ks)
        assert _progress.column_work(n, m, begin, end) == sum((n - k - 1) * (m + 2 * k) for k in ks)


def run_on_a_clock(n, m, columns, seconds_of_column, report_at):
    """The lines of a ColumnProgress whose clock advances by
    seconds_of_column(k) for each column k, taken after column report_at."""
    now = [0.0]
    lines = []
    progress = _progress.ColumnProgress((lines.append, 1e9, lambda: None), n, m, columns, clock=lambda: now[0])
    for k in range(columns):
        now[0] += seconds_of_column(k)
        progress(k + 1, 1.0)
        if k + 1 == report_at:
            return progress, now[0]
    return progress, now[0]


@pytest.mark.parametrize("kernel_cost, multiply_cost", [(2e-9, 2e-9), (8e-9, 1e-9), (1e-9, 0.0), (0.0, 1e-9)])
def test_time_left_follows_the_growing_column_cost(kernel_cost, multiply_cost):
    # Columns that cost what the model says, with any cost of a kernel term
    # and of a multiply-add: the estimate is the time they will take, where
    # a constant speed would be far too low.
    n, m, columns = 5000, 16, 1000

    def column(k):
        return kernel_cost * (n - k - 1) * m + multiply_cost * (n - k - 1) * 2 * k

    progress, elapsed = run_on_a_clock(n, m, columns, column, 50)
    truth = sum(column(k) for k in range(50, columns))
    assert progress.left(50) == pytest.approx(truth, rel=1e-6)
    if multiply_cost > 0:
        assert truth > 3 * elapsed / 50 * (columns - 50)
    line = progress.line(50, 2.0, elapsed)
    assert line.startswith("tess: column 50/1000 (5%), residual trace 2, ") and line.endswith(" left")


def test_time_left_of_columns_of_a_constant_cost():
    # Columns whose time does not grow (the overhead of a step dominating):
    # the fitted model carries that on.
    progress, elapsed = run_on_a_clock(100000, 128, 600, lambda k: 0.02, 200)
    assert progress.left(200) == pytest.approx(0.02 * 400, rel=0.1)


def test_the_first_and_the_last_line():
    progress, _ = run_on_a_clock(100, 4, 10, lambda k: 1.0, 1)
    assert progress.line(1, 3.0, 1.0) == "tess: column 1/10 (10%), residual trace 3, 1.0 s"  # nothing measured yet
    lines = []
    progress.emit = lines.append
    progress.finish(10, 0.25)
    assert lines == ["tess: 10 column(s) of at most 10, residual ratio 0.25, 1.0 s"]


@pytest.mark.parametrize(
    "call",
    [
        lambda X, **p: tess.chi2_icd(X, "auto", max_rank=12, **p),
        lambda X, **p: tess.pair_icd(X, 3, 0.01, max_rank=12, pivot="random", seed=2, **p),
        lambda X, **p: tess.rbf_icd(X, 1e-4, max_rank=12, **p),
    ],
)
def test_progress_lines_leave_the_factor_unchanged(call, capsys):
    X = sift_like(3000, 8, seed=21)
    quiet = call(X)
    lines = []
    told = call(X, progress=lines.append)
    verbose = call(X, verbose=True)
    for f in (told, verbose):
        assert_same_bits(f.G, quiet.G)
        np.testing.assert_array_equal(f.P, quiet.P)
    assert lines[0].startswith("tess: column 1/12 (8%), residual trace ")
    assert lines[-1].startswith("tess: 12 column(s) of at most 12, ")
    err = capsys.readouterr().err.splitlines()
    assert err[0].startswith("tess: column 1/12") and err[-1].startswith("tess: 12 column(s) of at most 12, ")


def test_a_terminal_sees_one_line_rewritten():
    class Terminal(io.StringIO):
        def isatty(self):
            return True

    out = Terminal()
    emit, interval, close = _progress.line_sink(True, None, out)
    emit("tess: column 1/9, long text")
    emit("tess: column 2/9")
    close()
    assert out.getvalue() == "\rtess: column 1/9, long text" + "\rtess: column 2/9" + " " * 11 + "\n"
    assert interval < 1
    assert _progress.line_sink(False, None) is None
    with pytest.raises(TypeError, match="progress must be a callable"):
        tess.chi2_icd(sift_like(5, 3), 0.5, progress="stderr")


@pytest.mark.parametrize("exception", [KeyboardInterrupt, RuntimeError])
def test_an_exception_in_the_callback_stops_the_factorisation(exception):
    X = sift_like(4000, 16, seed=22)
    calls = []

    def stop(line):
        calls.append(line)
        raise exception("stop")

    with pytest.raises(exception, match="stop"):
        tess.chi2_icd(X, "auto", max_rank=500, progress=stop)
    assert len(calls) == 1
    # The core's hook sees each column; raising at column 3 ends the loop there.
    seen = []

    def third(columns, trace):
        seen.append(columns)
        if columns == 3:
            raise exception("third")

    with pytest.raises(exception, match="third"):
        _core.chi2_icd(X, 0.01, 0.0, 500, "greedy", 0, progress=third, progress_every=0)
    assert seen == [1, 2, 3]
    # By default the lock is taken at most every 0.05 s, whatever the columns.
    seen.clear()
    start = time.monotonic()
    _core.chi2_icd(X, 0.01, 0.0, 300, "greedy", 0, progress=lambda columns, trace: seen.append(columns))
    assert seen[0] == 1 and len(seen) <= 2 + (time.monotonic() - start) / 0.05
    # the module carries on as before
    assert_same_bits(tess.chi2_icd(X, "auto", max_rank=5).G, tess.chi2_icd(X, "auto", max_rank=5).G)


def test_ctrl_c_stops_a_long_factorisation():
    # SIGINT once the factorisation runs: KeyboardInterrupt out of it (the
    # handler wraps the factorisation alone) within a few columns, where the
    # whole run takes several seconds.
    import os
    import signal
    import subprocess
    import sys

    code = (
        "import numpy as np, sys, tess\n"
        "X = np.random.default_rng(0).random((5000, 2000))\n"
        "try:\n"
        "    tess.chi2_icd(X, 0.005, max_rank=3000, progress=lambda line: print(line, flush=True))\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted', flush=True)\n"
        "    sys.exit(3)\n"
    )
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True, env=os.environ)
    assert child.stdout.readline().startswith("tess: column 1/3000")
    start = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=60)
    assert child.returncode == 3 and out.splitlines()[-1] == "interrupted"
    assert time.monotonic() - start < 5
