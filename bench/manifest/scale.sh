#!/usr/bin/env bash
# Loads two generated manifests of a big game and lists the files that differ, with
# `arden manifest diff` and with a python3 script using the json module, alternating which runs
# first, and prints the medians, the spread, CPU time, peak memory and the ratio beside the goal.
# usage: bench/manifest/scale.sh [build-dir] [files] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
files=${2:-200000}
runs=${3:-5}
arden=$build/tools/arden/arden
[ -x "$arden" ] || { echo "build first: $arden missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

work=$(mktemp -d /tmp/arden-scale-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "generating two manifests of $files files in $work"
python3 - "$work" "$files" <<'PY'
import hashlib, json, random, sys
work, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(18)
def md5(n):
    return hashlib.md5(n.to_bytes(8, "little")).hexdigest()
files = {}
for i in range(count):
    path = f"Game_Data/Bundles/area{i % 97:02d}/sub{i % 13}/asset_{i:07d}.bundle"
    files[path] = {"md5": md5(i), "size": rng.randrange(1, 50 << 20)}
newer = {}
for i, (path, e) in enumerate(files.items()):
    r = rng.random()
    if r < 0.02:
        continue  # removed in the new version
    newer[path] = {"md5": md5(i + 10**9), "size": e["size"]} if r < 0.12 else e
for i in range(count // 50):
    newer[f"Game_Data/Bundles/new/added_{i:06d}.bundle"] = {"md5": md5(i + 2 * 10**9), "size": 4096}
for name, listed, version in (("old.txt", files, "1_0_0"), ("new.txt", newer, "1_1_0")):
    # The launcher's own form: tab indentation, sorted members, raw UTF-8.
    with open(f"{work}/{name}", "w", encoding="utf-8") as f:
        json.dump({"list": listed, "version": version}, f, indent="\t", sort_keys=True,
                  ensure_ascii=False)
PY
cat >"$work/peer.py" <<'PY'
import json, sys
def load(path):
    with open(path, encoding="utf-8") as f:
        root = json.load(f)
    return root["list"] if "list" in root else root
old, new = load(sys.argv[1]), load(sys.argv[2])
fetch = [p for p, e in new.items() if p not in old or old[p].get("md5") != e.get("md5")]
local = [p for p in old if p not in new]
out = sys.stdout
for p in sorted(fetch):
    out.write(f"fetch  {new[p].get('size', 0):12d}  {p}\n")
for p in sorted(local):
    out.write(f"local  {'':12s}  {p}\n")
print(f"{len(fetch)} to fetch, {len(local)} only local")
PY
ls -l "$work"/old.txt "$work"/new.txt | awk '{printf "%s %.1f MB\n", $NF, $5 / 1e6}'

# One run: wall seconds, peak resident KiB and CPU seconds (user + system) on one line.
measure() {
  /usr/bin/time -f "%e %M %U %S" -o "$work/t" "$@" >"$work/out" 2>/dev/null
  cat "$work/t"
}
cat "$work/old.txt" "$work/new.txt" >/dev/null
: >"$work/ours"
: >"$work/theirs"
for i in $(seq 1 "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then
    measure "$arden" manifest diff "$work/old.txt" "$work/new.txt" >>"$work/ours"
    measure python3 "$work/peer.py" "$work/old.txt" "$work/new.txt" >>"$work/theirs"
  else
    measure python3 "$work/peer.py" "$work/old.txt" "$work/new.txt" >>"$work/theirs"
    measure "$arden" manifest diff "$work/old.txt" "$work/new.txt" >>"$work/ours"
  fi
done
"$arden" manifest diff "$work/old.txt" "$work/new.txt" | tail -1
python3 "$work/peer.py" "$work/old.txt" "$work/new.txt" | tail -1
python3 - "$work/ours" "$work/theirs" "$runs" <<'PY'
import statistics, sys
def rows(path):
    return [tuple(map(float, line.split())) for line in open(path) if line.strip()]
ours, theirs, runs = rows(sys.argv[1]), rows(sys.argv[2]), sys.argv[3]
def summary(name, r):
    t = [x[0] for x in r]
    m = [x[1] / 1024 for x in r]
    c = [x[2] + x[3] for x in r]
    print(f"{name:22s} median {statistics.median(t):.3f} s (spread {min(t):.3f}-{max(t):.3f}), "
          f"CPU {statistics.median(c):.3f} s, peak {statistics.median(m):.0f} MB")
    return statistics.median(t), statistics.median(m), statistics.median(c)
print(f"{runs} alternating runs")
ot, om, oc = summary("arden manifest diff", ours)
tt, tm, tc = summary("python3 json", theirs)
ratios = sorted(b[0] / a[0] for a, b in zip(ours, theirs))
print(f"speed ratio python/arden: {tt / ot:.2f} (per run {ratios[0]:.2f}-{ratios[-1]:.2f})  "
      f"goal >= 5.00")
print(f"CPU time ratio python/arden: {tc / oc:.2f}")
print(f"memory arden/python: {om / tm:.2f}  goal <= 1.00")
PY
