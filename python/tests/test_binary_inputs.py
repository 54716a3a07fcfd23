"""factor_files and read_descriptors on binary descriptor files, written
here with numpy alone, against factor_folder on the same points as text."""

import re

import numpy as np
import pytest

import tess
from conftest import assert_same_bits

COUNTS = [30, 0, 55, 25]
M = 8


def points(fractions):
    """The points of each file: integers 0..127, or multiples of 1/8 (exact
    in float32 and in their decimal text); value 1 of every point is 0."""
    rng = np.random.default_rng(5)
    files = []
    for count in COUNTS:
        X = rng.integers(0, 1024 if fractions else 128, size=(count, M)).astype(np.float64)
        if fractions:
            X /= 8
        X[:, 1] = 0
        files.append(X)
    return files


def write_text(folder, files):
    folder.mkdir()
    for i, X in enumerate(files):
        lines = "".join(" ".join(repr(float(v)) for v in row) + "\n" for row in X)
        (folder / f"img{i + 1:03d}_sift_data").write_text(lines)


def write_binary(path, X, fmt):
    """X in one of the formats, each written from its definition."""
    n, d = X.shape
    if fmt.startswith("npy"):
        dtype = {"npy_u1": np.uint8, "npy_f4": np.float32, "npy_f8": np.float64}[fmt]
        np.save(path, X.astype(dtype))
        return
    value = {"bvecs": "u1", "fvecs": "<f4", "ivecs": "<i4", "u8bin": "u1", "fbin": "<f4", "i8bin": "i1"}[fmt]
    with open(path, "wb") as out:
        if fmt.endswith("vecs"):
            for row in X:
                out.write(np.int32(d).tobytes() + row.astype(value).tobytes())
        else:
            out.write(np.array([n, d], "<u4").tobytes() + X.astype(value).tobytes())


FORMATS = ["bvecs", "fvecs", "ivecs", "u8bin", "fbin", "i8bin", "npy_u1", "npy_f4", "npy_f8"]
FRACTIONS = {"fvecs", "fbin", "npy_f4", "npy_f8"}


def extension(fmt):
    return "npy" if fmt.startswith("npy") else fmt


@pytest.mark.parametrize("fractions", [False, True])
def test_every_format_gives_the_text_factor_and_the_stored_values(tmp_path, fractions):
    files = points(fractions)
    write_text(tmp_path / "lala", files)
    budgets = ["14", "10K", "0"]
    text = [
        tess.factor_folder(tmp_path / "lala", files=4, rank=10, memory=m, gamma=0.01, log=lambda line: None)
        for m in budgets
    ]
    for fmt in FORMATS:
        if fractions and fmt not in FRACTIONS:
            continue
        paths = []
        for i, X in enumerate(files):
            paths.append(tmp_path / f"{fmt}{i + 1}.{extension(fmt)}")
            write_binary(paths[-1], X, fmt)
        for memory, reference in zip(budgets, text):
            f = tess.factor_files(paths, rank=10, memory=memory, gamma=0.01, log=lambda line: None)
            assert_same_bits(f.G, reference.G)
            np.testing.assert_array_equal(f.P, reference.P)
            assert f.paths == [str(p) for p in paths]
        for path, X in zip(paths, files):
            Y = tess.read_descriptors(path)
            if len(X) == 0:  # an empty .?vecs file has no dimension
                assert len(Y) == 0
                continue
            # The stored values, mapped and not copied into doubles.
            assert isinstance(Y.base, np.memmap) and not Y.flags.writeable
            assert Y.dtype == np.float64 if fmt == "npy_f8" else Y.dtype != np.float64
            np.testing.assert_array_equal(Y, X)


def test_lines_and_input_format(tmp_path):
    X = points(False)[0]
    path = tmp_path / "points.data"
    write_binary(path, X, "u8bin")
    lines = []
    f = tess.factor_files(path, rank=3, input_format="u8bin", log=lines.append)
    assert lines[:9] == [
        "input files...",
        "done",
        "",
        "opening files...",
        str(path),
        "done",
        "",
        "reading headers...",
        "file 0 has 30 records",
    ]
    assert f.G.shape == (30, 3)
    np.testing.assert_array_equal(tess.read_descriptors(path, input_format="u8bin"), X)
    with pytest.raises(ValueError, match="is not known by its name"):
        tess.factor_files(path, log=lambda line: None)


@pytest.mark.parametrize(
    "name, data, message",
    [
        (
            "a.fvecs",
            np.int32(2).tobytes() + np.array([1, -2], "<f4").tobytes(),
            "record 1: value 2 \\(-2\\) is negative",
        ),
        (
            "a.fbin",
            np.array([1, 2], "<u4").tobytes() + np.array([1, np.nan], "<f4").tobytes(),
            "record 1: value 2 \\(nan\\) is NaN",
        ),
        (
            "a.ivecs",
            np.array([1, 5, 2, 5, 5, 5], "<i4").tobytes(),
            "record 2: dimension 2 where record 1 has 1",
        ),
        ("a.bvecs", np.int32(2).tobytes() + bytes([1]), "record 1 is truncated: 5 of its 6 bytes"),
        (
            "a.u8bin",
            np.array([3, 2], "<u4").tobytes() + bytes(4),
            "the header gives 3 points .*: record 3 is missing",
        ),
        ("a.npy", b"1 2 3\n4 5 6\n", "no .npy magic at its start"),
    ],
)
def test_bad_files_are_refused_naming_file_and_record(tmp_path, name, data, message):
    path = tmp_path / name
    path.write_bytes(data)
    calls = (lambda: tess.factor_files([path], log=lambda line: None), lambda: tess.read_descriptors(path))
    for call in calls:
        with pytest.raises(ValueError, match=f"^{re.escape(str(path))}: {message}"):
            call()
