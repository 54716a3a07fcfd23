"""factor_folder and read_descriptors against the golden batch folders."""

import numpy as np
import pytest

import tess
from conftest import GOLDEN, assert_same_bits, read_hex

BATCH_CASES = sorted(p.name for p in (GOLDEN / "tessbatch").iterdir())


@pytest.fixture
def batch_case(request, monkeypatch):
    """The working folder of a golden batch case, as tessbatch runs in it."""
    folder = GOLDEN / "tessbatch" / request.param
    monkeypatch.chdir(folder)
    return folder / "expected"


@pytest.mark.parametrize("batch_case", BATCH_CASES, indirect=True)
def test_factor_folder_gives_the_batch_results(batch_case):
    lines = []
    f = tess.factor_folder("lala", log=lines.append)
    assert_same_bits(f.G.ravel(order="F"), read_hex(batch_case / "G_hex"))
    assert f.G.shape == (len(f.P), 50) and f.G.flags.f_contiguous
    np.testing.assert_array_equal(f.P + 1, np.array((batch_case / "P_20").read_text().split(), int))
    assert f.paths == (batch_case / "stdout").read_text().splitlines()
    assert f.rank == 50
    # The stage lines of the batch program, up to its result files.
    assert lines == (batch_case / "stderr").read_text().splitlines()[:-4]


@pytest.mark.parametrize("batch_case", BATCH_CASES[:1], indirect=True)
@pytest.mark.parametrize("memory", ["1K", "0.000064", "14"])
def test_the_factor_does_not_depend_on_the_budget(batch_case, memory):
    f = tess.factor_folder("lala/", memory=memory, log=lambda line: None)
    assert_same_bits(f.G.ravel(order="F"), read_hex(batch_case / "G_hex"))


@pytest.mark.parametrize("batch_case", BATCH_CASES, indirect=True)
@pytest.mark.parametrize("memory", ["1K", "14"])
@pytest.mark.parametrize("lookahead", [1, 3, 16])
def test_lookahead_gives_the_batch_results(batch_case, memory, lookahead):
    lines, plain = [], []
    f = tess.factor_folder("lala", memory=memory, lookahead=lookahead, log=lines.append)
    assert_same_bits(f.G.ravel(order="F"), read_hex(batch_case / "G_hex"))
    np.testing.assert_array_equal(f.P + 1, np.array((batch_case / "P_20").read_text().split(), int))
    tess.factor_folder("lala", memory=memory, log=plain.append)
    assert lines == plain


@pytest.mark.parametrize("batch_case", BATCH_CASES[:1], indirect=True)
def test_scratch_store_changes_no_result(batch_case, tmp_path):
    store = tmp_path / "store"
    store.mkdir()
    plain = tess.factor_folder("lala", memory="0", scratch=False)
    for scratch in [None, store, str(store)]:
        f = tess.factor_folder("lala", memory="0", scratch=scratch)
        assert_same_bits(f.G, plain.G)
        np.testing.assert_array_equal(f.P, plain.P)
    assert list(store.iterdir()) == []
    with pytest.raises(ValueError, match="missing"):
        tess.factor_folder("lala", memory="0", scratch=tmp_path / "missing")
    with pytest.raises(TypeError, match="scratch must be a folder"):
        tess.factor_folder("lala", scratch=True)


@pytest.mark.parametrize(
    "lookahead, pivot, error, message",
    [
        (0, "greedy", ValueError, "lookahead must be from 1"),
        (2.0, "greedy", TypeError, "lookahead must be an integer"),
        (2, "random", ValueError, "lookahead applies to pivot 'greedy' only"),
    ],
)
def test_bad_lookahead(tmp_path, lookahead, pivot, error, message):
    with pytest.raises(error, match=message):
        tess.factor_folder(tmp_path, pivot=pivot, lookahead=lookahead)


@pytest.mark.parametrize("batch_case", BATCH_CASES[:1], indirect=True)
def test_lines_are_shown_only_when_asked_for(batch_case, capfd):
    f = tess.factor_folder("lala", files=3, rank=2, gamma="0.25", tol=0)
    assert capfd.readouterr() == ("", "")
    lines = []
    told = tess.factor_folder("lala", files=3, rank=2, gamma="0.25", tol=0, progress=lines.append)
    assert_same_bits(told.G, f.G)
    assert lines[0] == "extracting file names..." and lines[-1] == "done"
    assert "computing ICD..." in lines
    # each file name once: the path list is the result's paths, not a line
    assert sum("img001_sift_data" in line for line in lines) == 1
    assert f.paths == ["lala/img001_sift_data", "lala/img002_sift_data", "lala/img003_sift_data"]
    tess.factor_folder("lala", files=3, rank=2, gamma="0.25", tol=0, verbose=True)
    out, err = capfd.readouterr()
    assert out == "" and err.splitlines() == lines
    assert f.G.shape == (11, 2)
    with pytest.raises(TypeError, match="progress must be a callable"):
        tess.read_descriptors("lala", progress=True)


@pytest.mark.parametrize("batch_case", BATCH_CASES, indirect=True)
def test_auto_gamma_of_a_folder_is_auto_gamma_of_its_points(batch_case):
    lines = []
    f = tess.factor_folder("lala", gamma="auto", log=lines.append)
    gamma = tess.auto_gamma(tess.read_descriptors("lala", log=lambda line: None))
    assert ("gamma : %.9g" % gamma) in lines
    given = tess.factor_folder("lala", gamma="%.9g" % gamma, log=lambda line: None)
    assert_same_bits(f.G.ravel(order="F"), given.G.ravel(order="F"))
    np.testing.assert_array_equal(f.P, given.P)


@pytest.mark.parametrize("batch_case", BATCH_CASES[:1], indirect=True)
def test_an_exception_in_the_callback_is_raised_after_the_run(batch_case):
    def fail(line):
        raise KeyError(line)

    with pytest.raises(KeyError, match="extracting file names"):
        tess.factor_folder("lala", log=fail)


def test_read_descriptors_gives_every_point_in_path_order():
    folder = GOLDEN / "tessbatch" / "tiny_values" / "lala"
    X = tess.read_descriptors(folder, log=lambda line: None)
    files = sorted(folder.glob("img0[0-2][0-9]_sift_data"))
    expected = np.vstack([np.loadtxt(p, ndmin=2) for p in files if p.stat().st_size])
    assert X.shape == expected.shape and X.flags.c_contiguous
    np.testing.assert_array_equal(X, expected)


def test_read_descriptors_names_a_malformed_line(tmp_path):
    (tmp_path / "img001_sift_data").write_text("1 2 3\n4 5 6\n")
    (tmp_path / "img002_sift_data").write_text("1 2 3\n4 x 6\n")
    with pytest.raises(ValueError, match=r"img002_sift_data:2"):
        tess.read_descriptors(tmp_path, files=2, log=lambda line: None)
    with pytest.raises(ValueError, match=r"img002_sift_data:2"):
        tess.factor_folder(tmp_path, files=2, rank=2, log=lambda line: None)
    np.testing.assert_array_equal(tess.read_descriptors(tmp_path, files=1, log=lambda line: None), [[1, 2, 3], [4, 5, 6]])


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda d: tess.factor_folder(d / "missing"), ValueError, "missing"),
        (lambda d: tess.read_descriptors(d / "missing"), ValueError, "missing"),
        (lambda d: tess.factor_folder(d), ValueError, "no points"),
        (lambda d: tess.read_descriptors(d), ValueError, "no points"),
        (lambda d: tess.factor_folder(d, files=0), ValueError, "files"),
        (lambda d: tess.factor_folder(d, rank=-1), ValueError, "rank"),
        (lambda d: tess.factor_folder(d, rank=2.5), TypeError, "rank"),
        (lambda d: tess.factor_folder(d, memory="lots"), ValueError, "memory"),
        (lambda d: tess.factor_folder(d, memory=None), TypeError, "memory"),
        (lambda d: tess.factor_folder(d, gamma="half"), ValueError, "gamma"),
        (lambda d: tess.factor_folder(d, gamma=float("nan")), ValueError, "gamma"),
        (lambda d: tess.factor_folder(d, tol=1e300), ValueError, "tol"),
        (lambda d: tess.factor_folder(3), TypeError, "folder"),
        (lambda d: tess.factor_folder(""), ValueError, "folder"),
    ],
)
def test_bad_folder_calls(tmp_path, call, error, message):
    with pytest.raises(error, match=message):
        call(tmp_path)


@pytest.mark.parametrize(
    "available, call, message",
    [
        # Refused beforehand: G needs more than the memory the system has.
        ("100", lambda d: tess.factor_folder(d, files=1, log=lambda line: None), "not enough memory for the factor G"),
        (None, lambda d: tess.factor_folder(d, files=1, rank=2**31 - 1, log=lambda line: None), "not enough memory"),
        # In memory: G of 10^5 x (2^31 - 1) doubles is beyond any address space.
        (None, lambda d: tess.chi2_icd(np.ones((100000, 1)), 0.5, max_rank=2**31 - 1), ""),
    ],
)
def test_memory_refusals_are_memory_errors(tmp_path, monkeypatch, available, call, message):
    (tmp_path / "img001_sift_data").write_text("1 2 3\n4 5 6\n")
    if available is not None:
        monkeypatch.setenv("TESS_AVAILABLE_MEMORY", available)
    with pytest.raises(MemoryError, match=message):
        call(tmp_path)
