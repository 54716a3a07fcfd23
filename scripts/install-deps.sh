#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# As root it runs apt-get; otherwise it prints the exact command and stops.
set -euo pipefail

# The build (g++, cmake, make), the tests (libgtest-dev; octave and
# liboctave-dev for the Octave builds and suites), the benchmarks' references
# and table (python3, python3-numpy, python3-sklearn), make fuzz (clang and its
# libFuzzer runtime, libclang-rt-14-dev), make check-tsan (clang's OpenMP
# runtime, libomp-14-dev), make format-check (clang-format), the run
# report's SHA-256 digests (libssl-dev: OpenSSL's libcrypto), the check of
# a publication's files (libxxhash-dev, its header only), its JSON
# (nlohmann-json3-dev), its plot (python3-matplotlib, scripts/plot_report.py),
# tessbatch over MPI ranks with its tests (openmpi-bin, libopenmpi-dev), the
# reference of the C++ interface (doxygen, make docs) and the install test's
# pkg-config build (pkgconf).
packages=(
  g++ cmake make
  libgtest-dev
  octave liboctave-dev
  python3 python3-numpy python3-sklearn python3-scipy
  python3-dev pybind11-dev python3-pybind11 python3-pytest python3-venv python3-pip
  python3-setuptools python3-wheel python3-opencv python3-skimage
  clang clang-format libclang-rt-14-dev libomp-14-dev
  libssl-dev python3-matplotlib nlohmann-json3-dev
  libxxhash-dev
  openmpi-bin libopenmpi-dev
  doxygen pkgconf
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

cmd="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them as root with:" >&2
  echo "  sudo sh -c '$cmd'" >&2
  exit 1
fi

echo "Installing missing packages: ${missing[*]}" >&2
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
