#!/usr/bin/env bash
# Fuzz campaign: builds the clang ASan+UBSan build with the libFuzzer targets when needed (the
# same build/asan the test command makes), then runs every fuzz target registered with CTest for
# SECONDS each on a copy of its committed corpus, and prints executions, corpus growth and crashes
# per target. A crash input is kept in build/asan/fuzz-crashes/<target>/ to become a fixture.
#
# usage: bench/reliability/fuzz.sh SECONDS [TARGET-REGEX]
set -euo pipefail
seconds=${1:?usage: fuzz.sh SECONDS [TARGET-REGEX]}
filter=${2:-.}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${FUZZ_BUILD:-$root/build/asan}
cd "$root"
[ -f /work/ccache-env.sh ] && source /work/ccache-env.sh
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DARDEN_SANITIZE=ON -DARDEN_FUZZ=ON -DARDEN_BENCH=OFF -DARDEN_WERROR=ON "${launcher[@]}" \
    >/dev/null
fi
# The fuzz tests' command lines name each target's corpus folders.
mapfile -t lines < <(cd "$build" && ctest -R '^fuzz\.' --show-only=json-v1 | python3 -c '
import json, re, sys
for t in json.load(sys.stdin)["tests"]:
    cmd = t["command"]
    exe = next(i for i, a in enumerate(cmd) if a.endswith(t["name"][5:]))
    dirs = [a for a in cmd[exe + 1:] if not a.startswith("-")]
    print(t["name"][5:], cmd[exe], " ".join(dirs))' | grep -E "^[^ ]*($filter)")
[ ${#lines[@]} -gt 0 ] || { echo "no fuzz target matches '$filter'" >&2; exit 2; }
targets=()
for l in "${lines[@]}"; do targets+=("${l%% *}"); done
echo "== building ${#targets[@]} fuzz targets in $build"
cmake --build "$build" -j "${JOBS:-2}" --target "${targets[@]}" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
printf '%-26s %12s %10s %9s %8s\n' target executions exec/s corpus crashes
total_crashes=0
for l in "${lines[@]}"; do
  read -r name exe work seeds <<< "$l"
  crashes_dir=$build/fuzz-crashes/$name
  mkdir -p "$work" "$crashes_dir"
  log=$build/fuzz-crashes/$name.log
  set +e
  "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$crashes_dir/" "$work" $seeds > "$log" 2>&1
  rc=$?
  set -e
  execs=$(grep -a 'stat::number_of_executed_units' "$log" | tail -1 | awk '{print $2}')
  rate=$(grep -a 'stat::average_exec_per_sec' "$log" | tail -1 | awk '{print $2}')
  corpus=$(find "$work" -type f | wc -l)
  crashes=$(find "$crashes_dir" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  [ $rc -ne 0 ] && [ "$crashes" -eq 0 ] && crashes=1
  total_crashes=$((total_crashes + crashes))
  printf '%-26s %12s %10s %9s %8s\n' "$name" "${execs:-?}" "${rate:-?}" "$corpus" "$crashes"
  [ "$crashes" -gt 0 ] && grep -a -m3 -E 'ERROR|SUMMARY|==[0-9]+==' "$log" | sed 's/^/    /'
done
echo "targets ${#lines[@]}, ${seconds} s each, crashes $total_crashes"
[ $total_crashes -eq 0 ]
