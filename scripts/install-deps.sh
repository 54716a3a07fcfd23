#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# As root it runs apt-get; otherwise it prints the exact command and stops.
set -euo pipefail

# The build (g++, cmake, make), the tests (libgtest-dev; octave and
# liboctave-dev for the Octave builds and suites), the benchmarks' references
# and table (python3, python3-numpy, python3-sklearn), make fuzz (clang and its
# libFuzzer runtime, libclang-rt-14-dev), make check-tsan (clang's OpenMP
# runtime, libomp-14-dev) and make format-check (clang-format).
packages=(
  g++ cmake make
  libgtest-dev
  octave liboctave-dev
  python3 python3-numpy python3-sklearn
  clang clang-format libclang-rt-14-dev libomp-14-dev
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
