"""The README's install path, performed exactly, in a scratch folder: a copy
of the source tree, a virtual environment that sees the system's packages,
pip offline from the tree, then import tess from elsewhere."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE

pytestmark = pytest.mark.install

INTERPRETER = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def source_files():
    """The files of a fresh clone: tracked and new, not ignored."""
    listed = subprocess.run(
        ["git", "-C", str(SOURCE), "ls-files", "--cached", "--others", "--exclude-standard", "-z"],
        check=True,
        capture_output=True,
    ).stdout.decode()
    return [name for name in listed.split("\0") if name and (SOURCE / name).exists()]


def run(command, cwd, env):
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True)
    assert done.returncode == 0, f"{command} failed:\n{done.stdout}\n{done.stderr}"
    return done.stdout


def test_readme_install_path(tmp_path):
    if shutil.which("git") is None:
        pytest.skip("git is needed to list the source tree")
    clone = tmp_path / "tess"
    for name in source_files():
        (clone / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(SOURCE / name, clone / name)

    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "VIRTUAL_ENV"))}
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", CMAKE_BUILD_PARALLEL_LEVEL="4")
    # The commands of the README's Python section.
    run([INTERPRETER, "-m", "venv", "--system-site-packages", str(tmp_path / "venv")], clone, env)
    python = str(tmp_path / "venv" / "bin" / "python")
    run([python, "-m", "pip", "install", "--no-build-isolation", "."], clone, env)

    script = (
        "import numpy as np, tess\n"
        "X = np.random.default_rng(0).integers(0, 50, (300, 16)).astype(float)\n"
        "f = tess.chi2_icd(X, 'auto', max_rank=20)\n"
        "Z = tess.ChiSquaredICD(n_components=20).fit(X).transform(X[:3])\n"
        "print(tess.__file__, f.rank, Z.shape)\n"
    )
    out = run([python, "-c", script], tmp_path, env).split()
    assert out[0].startswith(str(tmp_path / "venv")) and out[1:] == ["20", "(3,", "20)"]
