"""TESS_SIMD, read once a process: each path the processor has gives the bits
of the plain one (the tests of the kernel paths run once per path too); an
unknown value is a ValueError naming the choices, in the first call that
computes and in simd_path()."""

import os
import subprocess
import sys

import pytest

import tess

CHOICES = "expected plain, avx2 or avx512"

CALLS = """
import numpy as np, tess
rng = np.random.default_rng(1)
X = rng.integers(0, 256, size=(300, 16)).astype(np.float64)
f = tess.chi2_icd(X, 1 / 3000, max_rank=20)
g = tess.chi2_gram(X[:50], X[50:90], 1 / 3000)
print(tess.simd_path(), f.G.tobytes().hex(), f.P.tobytes().hex(), g.tobytes().hex())
"""


def run(code, simd):
    env = dict(os.environ)
    env.pop("TESS_SIMD", None)
    if simd is not None:
        env["TESS_SIMD"] = simd
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)


def test_the_default_is_a_path_name():
    assert tess.simd_path() in ("plain", "avx2", "avx512")


def test_every_path_gives_the_bits_of_the_plain_one():
    plain = run(CALLS, "plain")
    assert plain.returncode == 0, plain.stderr
    assert plain.stdout.split()[0] == "plain"
    for path in ("avx2", "avx512"):
        got = run(CALLS, path)
        if got.returncode != 0:
            assert "this processor cannot run the " + path + " path" in got.stderr
            continue
        name, *values = got.stdout.split()
        assert name == path
        assert values == plain.stdout.split()[1:], path


@pytest.mark.parametrize("value", ["sse2", "AVX512", "avx-512"])
def test_an_unknown_value_is_a_value_error(value):
    for code in ("import tess; tess.simd_path()", CALLS):
        got = run(code, value)
        assert got.returncode == 1
        assert f"ValueError: invalid value '{value}' for TESS_SIMD: {CHOICES}" in got.stderr
