#!/usr/bin/env bash
# Hashes a generated game-like folder (1,500 files of 4 KiB to 400 KiB and one 150 MB file) with
# `arden manifest make` (one worker per core) and with one md5sum process, on a warm page cache,
# alternating which runs first, and prints the medians, the spread and the ratio beside the goal.
# usage: bench/manifest/hash_folder.sh [build-dir] [runs] [small-files] [big-MB]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
runs=${2:-5}
files=${3:-1500}
big_mb=${4:-150}
arden=$build/tools/arden/arden
[ -x "$arden" ] || { echo "build first: $arden missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

work=$(mktemp -d /tmp/arden-hash-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "generating $files files of 4 KiB to 400 KiB and one $big_mb MB file in $work"
python3 - "$work/game" "$files" "$big_mb" <<'PY'
import os, random, sys
root, count, big = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) * 1000 * 1000
rng = random.Random(7)
block = os.urandom(1 << 20)
def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        while size > 0:
            n = min(size, len(block))
            f.write(block[:n])
            size -= n
for i in range(count):
    write(os.path.join(root, f"Data{i % 17}", f"sub{i % 5}", f"asset{i}.bin"),
          rng.randint(4 << 10, 400 << 10))
write(os.path.join(root, "Data0", "resources.assets"), big)
PY

# Wall seconds and CPU seconds (user + system) of one run.
seconds_of() {
  /usr/bin/time -f "%e %U %S" -o "$work/t" "$@" >/dev/null 2>&1
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/t"
}
ours=("$arden" manifest make "$work/game" --version 1_0_0 --out "$work/manifest.txt")
theirs=(sh -c "cd '$work/game' && find . -type f -print0 | xargs -0 md5sum")

# One untimed pass warms the page cache for both tools.
find "$work/game" -type f -print0 | xargs -0 cat >/dev/null
: >"$work/ours"
: >"$work/theirs"
for i in $(seq 1 "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then
    seconds_of "${ours[@]}" >>"$work/ours"
    seconds_of "${theirs[@]}" >>"$work/theirs"
  else
    seconds_of "${theirs[@]}" >>"$work/theirs"
    seconds_of "${ours[@]}" >>"$work/ours"
  fi
done
bytes=$(du -sb "$work/game" | cut -f1)
python3 - "$work/ours" "$work/theirs" "$bytes" "$files" "$runs" "$(nproc)" <<'PY'
import statistics, sys
ours_rows = [list(map(float, x.split())) for x in open(sys.argv[1]) if x.strip()]
theirs = [float(x.split()[0]) for x in open(sys.argv[2]) if x.strip()]
ours = [r[0] for r in ours_rows]
# Cores arden kept busy: CPU time over wall time. On a loaded machine this shows how much of the
# second core it actually got.
busy = statistics.median(r[1] / r[0] for r in ours_rows)
size, files, runs, cores = int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
mb = size / 1e6
o, t = statistics.median(ours), statistics.median(theirs)
print(f"{files + 1} files, {mb:.0f} MB, {runs} alternating runs, {cores} cores")
print(f"arden manifest make: median {o:.3f} s (spread {min(ours):.3f}-{max(ours):.3f})  "
      f"{mb / o:7.1f} MB/s  {busy:.2f} cores busy")
print(f"md5sum (one process): median {t:.3f} s (spread {min(theirs):.3f}-{max(theirs):.3f})  "
      f"{mb / t:7.1f} MB/s")
ratios = sorted(b / a for a, b in zip(ours, theirs))
print(f"speed ratio md5sum/arden: {t / o:.2f} (per run {ratios[0]:.2f}-{ratios[-1]:.2f})  "
      f"goal >= 1.60")
PY
