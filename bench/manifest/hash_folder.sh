#!/usr/bin/env bash
# Hashes a generated game-like folder with the launcher's MD5 helper (through `arden manifest
# make`) and with md5sum, in the same run, on a warm page cache, and prints the ratio.
# usage: bench/manifest/hash_folder.sh [build-dir] [files] [total-MiB]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
files=${2:-3000}
total_mib=${3:-400}
arden=$build/tools/arden/arden
[ -x "$arden" ] || { echo "build first: $arden missing" >&2; exit 1; }

work=$(mktemp -d /tmp/arden-hash-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "generating $files files, $total_mib MiB in $work"
python3 - "$work/game" "$files" "$total_mib" <<'PY'
import os, random, sys
root, count, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) << 20
rng = random.Random(7)
# Sizes spread like a game: many small files, a few large ones.
weights = [rng.paretovariate(1.2) for _ in range(count)]
scale = total / sum(weights)
block = os.urandom(1 << 20)
for i, w in enumerate(weights):
    d = os.path.join(root, f"Data{i % 17}", f"sub{i % 5}")
    os.makedirs(d, exist_ok=True)
    size = max(1, int(w * scale))
    with open(os.path.join(d, f"asset{i}.bin"), "wb") as f:
        while size > 0:
            n = min(size, len(block))
            f.write(block[:n])
            size -= n
PY

time_of() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  python3 -c "print(f'{$end - $start:.3f}')"
}

# One untimed pass warms the page cache for both tools.
find "$work/game" -type f -print0 | xargs -0 cat >/dev/null
ours=$(time_of "$arden" manifest make "$work/game" --version 1_0_0 --out "$work/manifest.txt")
theirs=$(time_of sh -c "cd '$work/game' && find . -type f -print0 | xargs -0 md5sum")
bytes=$(du -sb "$work/game" | cut -f1)
python3 - "$ours" "$theirs" "$bytes" "$files" <<'PY'
import sys
ours, theirs, size, files = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
mb = size / 1e6
print(f"{files} files, {mb:.0f} MB")
print(f"arden manifest make: {ours:.3f} s  {mb / ours:8.1f} MB/s")
print(f"md5sum (one core):   {theirs:.3f} s  {mb / theirs:8.1f} MB/s")
print(f"speed ratio arden/md5sum: {theirs / ours:.2f}")
PY
