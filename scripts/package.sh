#!/usr/bin/env bash
# Builds the Debian package of the launcher and prints its path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
build=${ARDEN_BUILD_DIR:-build/release}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target launcher.exe arden arden_skin_package >&2
rm -rf "$build"/packages
(cd "$build" && cpack -G DEB -B "$PWD/packages" >&2)
deb=$(ls "$build"/packages/*.deb)
echo "$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"
