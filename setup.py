"""Builds the Python module tess: the package python/tess and its compiled
part tess._core, which CMake builds (the compiler flags that the results
depend on are set in one place, CMakeLists.txt)."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    """Configures the source tree for this interpreter and builds tess._core."""

    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release"]
        # Only the module: no Octave extensions and no test suites (so no GoogleTest).
        configure += ["-DTESS_OCTAVE=OFF", "-DTESS_TESTS=OFF"]
        configure.append(f"-DPython3_EXECUTABLE={sys.executable}")
        try:  # the pybind11 that this interpreter sees (Debian's python3-pybind11)
            import pybind11

            if os.path.isdir(pybind11.get_cmake_dir()):
                configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        subprocess.run(configure, check=True)
        command = ["cmake", "--build", str(build), "--target", "tess_python"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            command += ["--parallel", str(os.cpu_count() or 2)]
        subprocess.run(command, check=True)
        built = build / "python" / "tess" / pathlib.Path(self.get_ext_filename(ext.name)).name
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    name="tess",
    version="0.1.0",
    description="Pivoted incomplete Cholesky factors of chi-squared kernels, in C++",
    packages=["tess"],
    package_dir={"": "python"},
    ext_modules=[Extension("tess._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-pip"}},
    python_requires=">=3.8",
    install_requires=["numpy"],
    extras_require={"sklearn": ["scikit-learn"]},
)
