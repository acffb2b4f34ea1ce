#!/usr/bin/env bash
# Builds the Debian package kwelbrix_<version>_amd64.deb (Release build, installing
# missing Debian packages first) and prints its path. Install it with
#   apt-get install ./kwelbrix_<version>_amd64.deb
# Environment: KW_BUILD_DIR (default build/package), KW_JOBS (default: the CPUs this
# process may run on).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build package

build_dir=${KW_BUILD_DIR:-build/package}
jobs=${KW_JOBS:-$(nproc)}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF
cmake --build "$build_dir" -j "$jobs"
(cd "$build_dir" && cpack -G DEB)
ls "$PWD/$build_dir"/kwelbrix_*_amd64.deb
