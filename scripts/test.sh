#!/usr/bin/env bash
# The one test command: installs what is missing, checks formatting, builds with warnings as
# errors, runs every test, then runs the unit tests again under ASan+UBSan with bounded fuzz runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

bash scripts/setup.sh

echo "== format"
bash scripts/check-format.sh

echo "== release build"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARDEN_WERROR=ON >/dev/null
cmake --build build/release -j "$jobs"

echo "== tests"
(cd build/release && ctest -j "$jobs" --output-on-failure --timeout 600)

echo "== sanitizer build (clang, ASan+UBSan, fuzz targets)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DARDEN_SANITIZE=ON -DARDEN_FUZZ=ON -DARDEN_BENCH=OFF -DARDEN_WERROR=ON >/dev/null
cmake --build build/asan -j "$jobs"

echo "== tests under sanitizers, then bounded fuzz runs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/asan && ctest -j "$jobs" --output-on-failure --timeout 900 -LE "slow")
