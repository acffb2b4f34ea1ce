#!/usr/bin/env bash
# Builds the Debian package build/package/kwelbrix_<version>_amd64.deb (installing
# missing Debian packages first) and prints its path. It packs the test command's
# Release build (build/test) when there is one, else a Release build of its own in
# build/package. Install it with
#   dpkg -i build/package/kwelbrix_<version>_amd64.deb; apt-get -f install
# Environment: KW_BUILD_DIR (the build to pack), KW_JOBS (default: the CPUs this
# process may run on).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build package

out_dir=build/package
if [[ -n "${KW_BUILD_DIR:-}" ]]; then
  build_dir=$KW_BUILD_DIR
elif [[ -f build/test/build.ninja ]]; then
  build_dir=build/test
else
  build_dir=$out_dir
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF
fi
jobs=${KW_JOBS:-$(nproc)}
cmake --build "$build_dir" -j "$jobs"
mkdir -p "$out_dir"
(cd "$build_dir" && cpack -G DEB -B "$OLDPWD/$out_dir")
rm -rf "$out_dir/_CPack_Packages"
ls "$PWD/$out_dir"/kwelbrix_*_amd64.deb
