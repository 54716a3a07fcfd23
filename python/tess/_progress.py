"""Progress lines of tess: the verbose/progress convention of every call.

A call that takes verbose=False and progress=None says nothing. verbose=True
writes its progress lines to standard error: on a terminal one line that is
rewritten in place, otherwise a line every few seconds. progress=callable
receives each line as a string (no line end) instead.
"""

import sys
import time


def line_sink(verbose, progress, stream=None):
    """(emit(line), interval in seconds, finish()) for the convention above,
    or None when nothing is to be said. A callable progress wins over
    verbose."""
    if progress is not None:
        if not callable(progress):
            raise TypeError(f"progress must be a callable taking one line, got {progress!r}")
        return progress, 1.0, lambda: None
    if not verbose:
        return None
    stream = sys.stderr if stream is None else stream
    if _is_terminal(stream):
        width = [0]

        def rewrite(line):
            stream.write("\r" + line + " " * max(0, width[0] - len(line)))
            stream.flush()
            width[0] = len(line)

        def close():
            if width[0]:
                stream.write("\n")
                stream.flush()

        return rewrite, 0.2, close

    def write(line):
        stream.write(line + "\n")
        stream.flush()

    return write, 5.0, lambda: None


def stage_lines(verbose, progress, log=None):
    """Where the lines of the descriptor-folder pipeline go: progress (or
    log, its earlier name) when given, standard error with verbose=True,
    else nowhere (None). Each line is passed on as it is, one call a
    line."""
    if progress is None:
        progress = log
    if progress is not None:
        if not callable(progress):
            raise TypeError(f"progress must be a callable taking one line, got {progress!r}")
        return progress
    if verbose:
        return lambda line: print(line, file=sys.stderr, flush=True)
    return None


def _is_terminal(stream):
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False


def column_work(n, m, begin, end):
    """The work of columns begin to end - 1 of a factorisation of n points of
    m features: column k evaluates the kernel on the n - k - 1 rows below its
    pivot (m terms each) and subtracts k products from each (2 k operations),
    so it costs (n - k - 1) * (m + 2 k). Exact integer sum in closed form."""
    if end <= begin:
        return 0

    def upto(c):  # sum over k < c of (a - k)(m + 2k), a = n - 1
        a = n - 1
        s1 = c * (c - 1) // 2
        s2 = (c - 1) * c * (2 * c - 1) // 6
        return a * m * c + (2 * a - m) * s1 - 2 * s2

    return upto(end) - upto(begin)


def _seconds(t):
    if t < 60:
        return f"{t:.0f} s" if t >= 9.5 else f"{t:.1f} s"
    if t < 3600:
        return f"{int(t // 60)} min {int(t % 60):02d} s"
    return f"{int(t // 3600)} h {int(t % 3600 // 60):02d} min"


class ColumnProgress:
    """The progress of an in-memory factorisation of n points (m features)
    to at most `columns` columns, called by the core after each column as
    progress(done, trace). The time left is the work of the columns still to
    do (column_work) at the speed measured so far over the columns done, so
    it allows for the later columns costing more than the first."""

    def __init__(self, sink, n, m, columns, clock=time.monotonic):
        self.emit, self.interval, self.close = sink
        self.n, self.m, self.columns = n, m, columns
        self.clock = clock
        self.start = clock()
        self.last = None

    def line(self, done, trace, now):
        elapsed = now - self.start
        text = (
            f"tess: column {done}/{self.columns} ({100.0 * done / max(self.columns, 1):.0f}%), "
            f"residual trace {trace:.4g}, {_seconds(elapsed)}"
        )
        work_done = column_work(self.n, self.m, 0, done)
        if done < self.columns and work_done > 0 and elapsed > 0:
            left = elapsed * column_work(self.n, self.m, done, self.columns) / work_done
            text += f", about {_seconds(left)} left"
        return text

    def __call__(self, done, trace):
        now = self.clock()
        if self.last is None or now - self.last >= self.interval:
            self.last = now
            self.emit(self.line(done, trace, now))

    def finish(self, rank, ratio):
        """The last line, once the factorisation has stopped at rank."""
        now = self.clock()
        self.emit(
            f"tess: {rank} column(s) of at most {self.columns}, "
            f"residual ratio {ratio:.4g}, {_seconds(now - self.start)}"
        )
        self.close()
