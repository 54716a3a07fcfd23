"""Progress of the in-memory factorisations: the lines and where they go,
the time-left model, and stopping from the callback (KeyboardInterrupt)."""

import io

import numpy as np
import pytest

import tess
from tess import _core, _progress
from conftest import assert_same_bits, sift_like


def test_column_work_is_the_sum_of_the_column_costs():
    for n, m, begin, end in [(1, 1, 0, 1), (7, 3, 0, 7), (1000, 128, 17, 400), (50, 2, 49, 50), (9, 4, 5, 5)]:
        assert _progress.column_work(n, m, begin, end) == sum((n - k - 1) * (m + 2 * k) for k in range(begin, end))


def test_time_left_follows_the_growing_column_cost():
    # A clock on which each column takes exactly its modelled work: the
    # estimate is then exact, where a constant speed would be far too low.
    n, m, columns = 2000, 16, 1000
    now = [0.0]
    lines = []
    progress = _progress.ColumnProgress((lines.append, 0.0, lambda: None), n, m, columns, clock=lambda: now[0])
    for done in (10, 500):
        now[0] = _progress.column_work(n, m, 0, done) * 1e-6
        progress(done, 1.0)
    left = _progress.column_work(n, m, 500, columns) * 1e-6
    assert lines[-1].endswith(f", about {_progress._seconds(left)} left")
    assert left > 1.5 * now[0]  # more than the columns done took
    progress.finish(columns, 0.25)
    assert lines[-1].startswith("tess: 1000 column(s) of at most 1000, residual ratio 0.25, ")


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
    assert "left" in lines[0]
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
        _core.chi2_icd(X, 0.01, 0.0, 500, "greedy", 0, progress=third)
    assert seen == [1, 2, 3]
    # the module carries on as before
    assert_same_bits(tess.chi2_icd(X, "auto", max_rank=5).G, tess.chi2_icd(X, "auto", max_rank=5).G)
