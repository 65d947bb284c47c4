#!/usr/bin/env bash
# Times the patch maker and both appliers against Debian's bsdiff/bspatch on one pair of files:
# a 200 MB old file and a new one with scattered edits (byte changes, insertions, deletions).
# Prints wall time, peak memory and patch size of each command, with ratios to the reference.
#
# usage: bench/patch/run_bench.sh [path/to/arden] [size in MB]
# Not part of the test command: it needs about 2 GB of memory and several minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
arden=${1:-$root/build/release/tools/arden/arden}
size_mb=${2:-200}
[ -x "$arden" ] || { echo "no arden tool at $arden (build it first)" >&2; exit 2; }
for tool in bsdiff bspatch /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/setup.sh)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/arden-patch-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$size_mb" <<'PY'
import random, sys
work, size = sys.argv[1], int(sys.argv[2]) * 1000 * 1000
rng = random.Random(20261212)
# Game data is neither random nor text: mix incompressible blocks with structured records.
parts = []
total = 0
while total < size:
    if rng.random() < 0.5:
        block = rng.randbytes(65536)
    else:
        block = b"".join(b"rec%08d:%s;" % (rng.randrange(10**8), bytes([rng.randrange(256)]) * 8)
                         for _ in range(2700))
    parts.append(block)
    total += len(block)
old = b"".join(parts)[:size]
new = bytearray(old)
# About one edit per megabyte, from the end so earlier offsets stay valid.
edits = sorted(rng.sample(range(0, size - 100000), size // 1000000), reverse=True)
for at in edits:
    kind = rng.random()
    if kind < 0.4:
        new[at:at + 64] = rng.randbytes(64)
    elif kind < 0.7:
        new[at:at] = rng.randbytes(rng.randrange(16, 4096))
    else:
        del new[at:at + rng.randrange(16, 4096)]
open(f"{work}/old", "wb").write(old)
open(f"{work}/new", "wb").write(new)
PY

declare -A wall rss cpu
run() {  # name, command...
  local name=$1
  shift
  /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>&1 || {
    echo "$name failed:" >&2
    cat "$work/$name.out" >&2
    exit 1
  }
  wall[$name]=$(awk -F': ' '/Elapsed \(wall clock\)/ {
      n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' \
      "$work/$name.time")
  cpu[$name]=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' \
      "$work/$name.time")
  rss[$name]=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$work/$name.time")
}

run bsdiff bsdiff "$work/old" "$work/new" "$work/ref.patch"
run arden_make "$arden" patch make "$work/old" "$work/new" "$work/arden.patch"
run bspatch bspatch "$work/old" "$work/out.bspatch" "$work/ref.patch"
run arden_apply_memory "$arden" patch apply "$work/old" "$work/out.memory" "$work/arden.patch"
run arden_apply_streaming "$arden" patch apply "$work/old" "$work/out.streaming" \
  "$work/arden.patch" --streaming
for out in out.bspatch out.memory out.streaming; do
  cmp -s "$work/new" "$work/$out" || { echo "$out differs from the new file" >&2; exit 1; }
done

ref_size=$(stat -c %s "$work/ref.patch")
arden_size=$(stat -c %s "$work/arden.patch")
inner_mb=$(python3 -c "import struct,sys; print('%.1f' % (struct.unpack('<I', open(sys.argv[1],'rb').read(4))[0] / 1048576))" "$work/arden.patch")
ratio() { python3 -c "import sys; a, b = map(float, sys.argv[1:]); print('%.2f' % (a / b) if b else '-')" "$1" "$2"; }

echo "old $(stat -c %s "$work/old") bytes, new $(stat -c %s "$work/new") bytes, inner patch ${inner_mb} MiB"
row() { printf '%-30s %8s %8s %9s %11s  %s\n' "$@"; }
row command "wall s" "cpu s" "peak MiB" "patch B" "vs reference (wall, cpu, memory, size)"
row bsdiff "${wall[bsdiff]}" "${cpu[bsdiff]}" "${rss[bsdiff]}" "$ref_size" ""
row "arden patch make" "${wall[arden_make]}" "${cpu[arden_make]}" "${rss[arden_make]}" \
  "$arden_size" "$(ratio "${wall[arden_make]}" "${wall[bsdiff]}"), $(ratio "${cpu[arden_make]}" \
  "${cpu[bsdiff]}"), $(ratio "${rss[arden_make]}" "${rss[bsdiff]}"), $(ratio "$arden_size" "$ref_size")"
row bspatch "${wall[bspatch]}" "${cpu[bspatch]}" "${rss[bspatch]}" "" ""
for v in memory streaming; do
  n=arden_apply_$v
  row "arden patch apply ($v)" "${wall[$n]}" "${cpu[$n]}" "${rss[$n]}" "" \
    "$(ratio "${wall[$n]}" "${wall[bspatch]}"), $(ratio "${cpu[$n]}" "${cpu[bspatch]}"), $(ratio \
    "${rss[$n]}" "${rss[bspatch]}")"
done
echo "streaming goal: peak under 120 MiB + inner patch = $(python3 -c "print(120 + $inner_mb)") MiB"
