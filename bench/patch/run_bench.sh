#!/usr/bin/env bash
# Times the patch maker (both containers) and the appliers against Debian's bsdiff/bspatch on one pair of files:
# a 200 MB old file and a new one with scattered edits (byte changes, insertions, deletions).
# Each command runs RUNS times (default 3), the order of reference and arden alternating from one
# round to the next; prints the median and the spread (min-max) of wall time, CPU time and peak
# memory, the patch sizes, and each goal's ratio beside the goal.
#
# usage: [RUNS=n] bench/patch/run_bench.sh [path/to/arden] [size in MB]
# Not part of the test command: it needs about 2 GB of memory and, at 200 MB, about ten minutes
# per round (bsdiff alone takes most of it).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
arden=${1:-$root/build/release/tools/arden/arden}
size_mb=${2:-200}
runs=${RUNS:-3}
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

# Our data: game tables as a content update changes them. Text records whose values move, binary
# tables of little-endian numbers nudged by small amounts, new records in the same form; a
# quarter of the size of the benchmark's pair, and nothing random added.
rng = random.Random(20261213)
def records(n, base):
    return b"".join(b"item%07d;name=%s;level=%d;price=%d\n" % (
        base + i, b"ardenvale_%d" % rng.randrange(5000), rng.randrange(100), rng.randrange(10**6))
        for i in range(n))
def table(n):
    return b"".join(rng.randrange(1 << 20).to_bytes(4, "little") for _ in range(n))
old_parts = []
total = 0
while total < size // 4:
    part = records(2000, total) if rng.random() < 0.5 else table(16384)
    old_parts.append(part)
    total += len(part)
new_parts = []
for part in old_parts:
    if part.startswith(b"item") and rng.random() < 0.3:
        lines = part.split(b"\n")
        for k in range(0, len(lines) - 1, 7):
            lines[k] = lines[k].replace(b"level=", b"level=1")
        part = b"\n".join(lines) + records(50, 10**7 + len(new_parts) * 50)
    elif not part.startswith(b"item") and rng.random() < 0.3:
        values = bytearray(part)
        for k in range(0, len(values) - 4, 64):
            v = int.from_bytes(values[k:k + 4], "little") + rng.randrange(1, 9)
            values[k:k + 4] = (v & 0xFFFFFFFF).to_bytes(4, "little")
        part = bytes(values)
    new_parts.append(part)
open(f"{work}/ours_old", "wb").write(b"".join(old_parts))
open(f"{work}/ours_new", "wb").write(b"".join(new_parts))
PY

results=$work/results
: >"$results"
run() {  # name, command...
  local name=$1
  shift
  /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>&1 || {
    echo "$name failed:" >&2
    cat "$work/$name.out" >&2
    exit 1
  }
  awk -F': ' -v name="$name" '
      /Elapsed \(wall clock\)/ { n = split($2, t, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + t[i] }
      /User time|System time/ { c += $2 }
      /Maximum resident set size/ { m = $2 / 1024 }
      END { printf "%s %.2f %.2f %.1f\n", name, w, c, m }' "$work/$name.time" >>"$results"
}

for ((round = 1; round <= runs; round++)); do
  if ((round % 2)); then order=(ref arden); else order=(arden ref); fi
  echo "round $round of $runs: ${order[*]} first" >&2
  for who in "${order[@]}"; do
    if [ "$who" = ref ]; then
      run bsdiff bsdiff "$work/old" "$work/new" "$work/ref.patch"
    else
      run arden_make "$arden" patch make "$work/old" "$work/new" "$work/arden.patch"
      run arden_make_compact "$arden" patch make "$work/old" "$work/new" "$work/compact.patch" \
        --format compact
    fi
  done
  for who in "${order[@]}"; do
    if [ "$who" = ref ]; then
      run bspatch bspatch "$work/old" "$work/out.bspatch" "$work/ref.patch"
    else
      run arden_apply_memory "$arden" patch apply "$work/old" "$work/out.memory" \
        "$work/arden.patch"
      run arden_apply_streaming "$arden" patch apply "$work/old" "$work/out.streaming" \
        "$work/arden.patch" --streaming
      run arden_apply_compact "$arden" patch apply "$work/old" "$work/out.compact" \
        "$work/compact.patch" --streaming
    fi
  done
  for out in out.bspatch out.memory out.streaming out.compact; do
    cmp -s "$work/new" "$work/$out" || { echo "$out differs from the new file" >&2; exit 1; }
    rm -f "$work/$out"
  done
done

# Our data: sizes only, one patch each.
bsdiff "$work/ours_old" "$work/ours_new" "$work/ours_ref.patch"
"$arden" patch make "$work/ours_old" "$work/ours_new" "$work/ours_arden.patch"
"$arden" patch make "$work/ours_old" "$work/ours_new" "$work/ours_compact.patch" --format compact
"$arden" patch apply "$work/ours_old" "$work/ours_out" "$work/ours_compact.patch" --streaming
cmp -s "$work/ours_new" "$work/ours_out" || { echo "compact patch of our data differs" >&2; exit 1; }

python3 - "$work" "$results" "$runs" <<'PY'
import os, statistics, struct, sys, zlib
work, results, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
rows = {}
for line in open(results):
    name, wall, cpu, rss = line.split()
    rows.setdefault(name, []).append((float(wall), float(cpu), float(rss)))

def stat(name, i):
    values = [r[i] for r in rows[name]]
    return statistics.median(values), min(values), max(values)

def cell(name, i, digits):
    med, lo, hi = stat(name, i)
    return f"{med:.{digits}f} ({lo:.{digits}f}-{hi:.{digits}f})"

ref_size = os.path.getsize(f"{work}/ref.patch")
arden_size = os.path.getsize(f"{work}/arden.patch")
data = open(f"{work}/arden.patch", "rb").read()
inner_length, packed_length = struct.unpack("<II", data[:8])
inner = zlib.decompress(data[8:8 + packed_length])

def value(b):
    magnitude = struct.unpack("<I", b[:4])[0]
    return -magnitude if b[7] & 0x80 else magnitude

x, y = value(inner[8:16]), value(inner[16:24])
diff = inner[32 + x:32 + x + y]
zeros = diff.count(0)
# Deflate writes at most 258 bytes per symbol of at least two bits: a run of zeros cannot shrink
# below 1/1032 of its length. The rest of the inner patch is counted at its own deflated size.
rest = inner[:32 + x] + diff.replace(b"\0", b"") + inner[32 + x + y:]
floor = zeros // 1032 + len(zlib.compress(rest, 9))

print(f"old {os.path.getsize(work + '/old')} bytes, new {os.path.getsize(work + '/new')} bytes, "
      f"inner patch {inner_length / 1048576:.1f} MiB ({zeros} zero diff bytes), {runs} runs: "
      "median (min-max)")
fmt = "{:<30} {:>20} {:>20} {:>20} {:>10}"
print(fmt.format("command", "wall s", "cpu s", "peak MiB", "patch B"))
for name, label, size in [("bsdiff", "bsdiff", ref_size), ("arden_make", "arden patch make", arden_size),
                          ("bspatch", "bspatch", ""),
                          ("arden_apply_memory", "arden patch apply (memory)", ""),
                          ("arden_apply_streaming", "arden patch apply (streaming)", ""),
                          ("arden_make_compact", "arden patch make (compact)",
                           os.path.getsize(f"{work}/compact.patch")),
                          ("arden_apply_compact", "arden patch apply (compact, streaming)", "")]:
    print(fmt.format(label, cell(name, 0, 2), cell(name, 1, 2), cell(name, 2, 1), size))

def ratios(a, b, i):
    # Ratio of the medians, and the spread of the per-round ratios.
    pairs = [ra[i] / rb[i] for ra, rb in zip(rows[a], rows[b]) if rb[i]]
    med = stat(a, i)[0] / stat(b, i)[0]
    return f"{med:.2f}x ({min(pairs):.2f}-{max(pairs):.2f})"

print()
fmt = "{:<44} {:>22}   {}"
print(fmt.format("goal", "measured", "target"))
print(fmt.format("patch size, arden / bsdiff", f"{arden_size / ref_size:.2f}x",
                 f"at most 1.30x; the container's floor on this data is about "
                 f"{floor} B = {floor / ref_size:.2f}x"))
compact_size = os.path.getsize(f"{work}/compact.patch")
ours = {k: os.path.getsize(f"{work}/ours_{k}.patch") for k in ("ref", "arden", "compact")}
# The edits of the benchmark's pair bring random bytes (inserted runs, 64-byte overwrites), which
# no container codes in fewer bytes than they are: the inner patch's non-zero diff bytes and its
# extra block bound every patch from below.
random_floor = (y - zeros) + (inner_length - 32 - x - y)
print(fmt.format("compact patch size, benchmark's data / bsdiff",
                 f"{compact_size / ref_size:.2f}x", f"at most 0.90x; {compact_size} B against "
                 f"{ref_size} B; random bytes the edits bring: {random_floor} B = "
                 f"{random_floor / ref_size:.2f}x"))
print(fmt.format("compact patch size, our data / bsdiff", f"{ours['compact'] / ours['ref']:.2f}x",
                 f"at most 0.90x; {ours['compact']} B against {ours['ref']} B "
                 f"(standard container {ours['arden']} B = {ours['arden'] / ours['ref']:.2f}x)"))
print(fmt.format("compact streaming apply peak memory",
                 f"{stat('arden_apply_compact', 2)[0]:.1f} MiB", "under 128 MB (122 MiB)"))
print(fmt.format("maker speed, bsdiff wall / arden wall", ratios("bsdiff", "arden_make", 0),
                 "at least 3x"))
print(fmt.format("streaming apply peak memory", f"{stat('arden_apply_streaming', 2)[0]:.1f} MiB",
                 f"under 128 MB (122 MiB); bspatch {stat('bspatch', 2)[0]:.1f} MiB"))
print(fmt.format("streaming apply speed, bspatch / arden", ratios("bspatch", "arden_apply_streaming", 0),
                 "at least 1.0x"))
PY
