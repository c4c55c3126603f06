#!/usr/bin/env bash
# Installs every Debian package the build, the program, the tests and the
# benchmarks need. Idempotent: does nothing when all are present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format git ccache
  nlohmann-json3-dev libboost1.81-dev
  libyaml-cpp-dev libinih-dev libcli11-dev
  # Photon-HDF5 files, read by the replay's reader program and chronode-tags, written by chronode-tags.
  libhdf5-dev
  libfltk1.3-dev xvfb
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  curl wrk nginx-light
  # The Python client's tests and benchmark, run with Debian's /usr/bin/python3.
  python3 python3-numpy python3-pytest
  # The fuzz targets' own build (make fuzz-short, fuzz-long): clang with libFuzzer.
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The browser application's build (node, npm) and its tests (chromium). By
# command, not package: a node installed from elsewhere brings its own npm.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
command -v chromium >/dev/null || missing+=(chromium fonts-dejavu-core)
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
