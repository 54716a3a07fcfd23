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


def _sums(begin, end):
    """(count, sum of k, sum of k**2) over k from begin to end - 1."""

    def upto(c):
        return c, c * (c - 1) // 2, (c - 1) * c * (2 * c - 1) // 6

    a, b = upto(max(begin, 0)), upto(max(end, begin, 0))
    return tuple(y - x for x, y in zip(a, b))


def kernel_terms(n, m, begin, end):
    """The kernel terms of columns begin to end - 1 of a factorisation of n
    points of m features: column k evaluates the kernel of its pivot on the
    n - k - 1 rows below it, m terms each."""
    s0, s1, _ = _sums(begin, end)
    return m * ((n - 1) * s0 - s1)


def multiply_adds(n, begin, end):
    """The multiply-adds of columns begin to end - 1: each of the n - k - 1
    rows below pivot k subtracts k products (2 k operations)."""
    _, s1, s2 = _sums(begin, end)
    return 2 * ((n - 1) * s1 - s2)


def column_work(n, m, begin, end):
    """kernel_terms + multiply_adds: (n - k - 1) * (m + 2 k) over the
    columns, an exact integer."""
    return kernel_terms(n, m, begin, end) + multiply_adds(n, begin, end)


def _seconds(t):
    if t < 60:
        return f"{t:.0f} s" if t >= 9.5 else f"{t:.1f} s"
    if t < 3600:
        return f"{int(t // 60)} min {int(t % 60):02d} s"
    return f"{int(t // 3600)} h {int(t % 3600 // 60):02d} min"


class CostModel:
    """Seconds of a column as a * kernel terms + b * multiply-adds, a and b
    fitted by least squares (not negative) to the columns measured. While
    the columns seen cannot tell the two apart (their k too alike), one
    common cost an operation (a = b)."""

    def __init__(self):
        self.suu = self.suw = self.sww = self.sut = self.swt = 0.0

    def add(self, u, w, seconds):
        self.suu += u * u
        self.suw += u * w
        self.sww += w * w
        self.sut += u * seconds
        self.swt += w * seconds

    def weights(self):
        det = self.suu * self.sww - self.suw * self.suw
        if det > 1e-6 * self.suu * self.sww:
            a = (self.sut * self.sww - self.swt * self.suw) / det
            b = (self.swt * self.suu - self.sut * self.suw) / det
            if a >= 0 and b >= 0:
                return a, b
            if a < 0 and self.sww > 0:
                return 0.0, max(self.swt / self.sww, 0.0)
            if self.suu > 0:
                return max(self.sut / self.suu, 0.0), 0.0
        total = self.suu + 2 * self.suw + self.sww
        common = (self.sut + self.swt) / total if total > 0 else 0.0
        return common, common


class ColumnProgress:
    """The progress of an in-memory factorisation of n points (m features)
    to at most `columns` columns, called by the core after each column as
    progress(done, trace). The time left is the work of the columns still to
    do, column k costing (n - k - 1) * m kernel terms and (n - k - 1) * 2k
    multiply-adds, at the cost of each fitted to the columns done
    (CostModel): so it allows for the later columns costing more than the
    first, as much as they do on this machine."""

    def __init__(self, sink, n, m, columns, clock=time.monotonic):
        self.emit, self.interval, self.close = sink
        self.n, self.m, self.columns = n, m, columns
        self.clock = clock
        self.start = clock()
        self.last = None
        self.model = CostModel()
        self.seen, self.seen_at = 0, self.start  # the columns timed, and when

    def left(self, done):
        a, b = self.model.weights()
        return a * kernel_terms(self.n, self.m, done, self.columns) + b * multiply_adds(
            self.n, done, self.columns
        )

    def line(self, done, trace, now):
        text = (
            f"tess: column {done}/{self.columns} ({100.0 * done / max(self.columns, 1):.0f}%), "
            f"residual trace {trace:.4g}, {_seconds(now - self.start)}"
        )
        if done < self.columns and self.model.suu > 0:
            text += f", about {_seconds(self.left(done))} left"
        return text

    def __call__(self, done, trace):
        now = self.clock()
        # The first column's time holds the set-up too (G filled with
        # zeros, the threads started): the model starts after it.
        if self.seen == 0:
            self.seen, self.seen_at = done, now
        elif done > self.seen:
            u = kernel_terms(self.n, self.m, self.seen, done)
            w = multiply_adds(self.n, self.seen, done)
            self.model.add(u, w, now - self.seen_at)
            self.seen, self.seen_at = done, now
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
