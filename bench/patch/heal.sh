#!/usr/bin/env bash
# Healing against refetching. A release with one large file (1 GiB by default) is published with
# its block index and installed by `arden update` from a local nginx mirror (TLS, HTTP/2). Then
# 1 MiB of the installed file is overwritten at a random place and `arden update --repair` runs
# twice on the same damage: with the index hidden (the file travels whole), then with it (only
# the damaged blocks travel): the bytes nginx sent (goal: at most two 1 MiB blocks plus the index
# and the manifest) and the times. Last, `--repair` of an intact install of 20,000 small files:
# the time to check them all and the bytes fetched.
#
# usage: bench/patch/heal.sh [BIG_MiB] [SMALL_FILES]
# Not part of the test command: it needs about 5 GiB of free space below /tmp.
set -euo pipefail
big_mb=${1:-1024}
small_count=${2:-20000}
# shellcheck source=../reliability/common.sh
source "$(dirname "$0")/../reliability/common.sh"

now() { date +%s.%N; }
block=$((1024 * 1024))

make_ca
echo "== release of one ${big_mb} MiB file in $work"
mkdir -p "$work/r1/TORV_Data"
printf '#!/bin/sh\n# game\n' > "$work/r1/TORV.exe"
python3 - "$work/r1/TORV_Data/data.pak" "$big_mb" <<'PY'
import random, sys
rng = random.Random(20261213)
with open(sys.argv[1], "wb") as f:
    for _ in range(int(sys.argv[2]) // 16):
        f.write(rng.randbytes(16 << 20))
    f.write(rng.randbytes((int(sys.argv[2]) % 16 << 20) + 12345))
PY
"$arden" publish --release "$work/r1" --version 10000_1_0 --out "$work/tree" >/dev/null
index_bytes=$(stat -c %s "$work/tree/block_index_10000_1_0.bin")
start_nginx www "$work/tree"
start_service gate
gate_serves gate "$mirror1"
write_setting "$service_url"
update=("$arden" update "$work/game" --config "$setting" --ca "$work/ca.pem" --home "$work/home"
        --yes)

t0=$(now)
"${update[@]}" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
install_secs=$(echo "$(now) - $t0" | bc)

big=$work/game/TORV_Data/data.pak
size=$(stat -c %s "$big")
offset=$(python3 -c "import random; print(random.randrange(0, $size - $block))")
head -c "$block" /dev/urandom > "$work/damage"
damage() {
  dd if="$work/damage" of="$big" bs=1M seek="$offset" oflag=seek_bytes conv=notrunc status=none
  sync
}
# repair NAME: one timed repair; sets secs and bytes (what nginx sent).
repair() {
  local before lines t0
  before=$(served_bytes www)
  lines=$(wc -l < "$work/www/access.log")
  t0=$(now)
  "${update[@]}" --repair > "$work/$1.log" 2>&1 || { cat "$work/$1.log"; exit 1; }
  secs=$(echo "$(now) - $t0" | bc)
  bytes=$(( $(served_bytes www) - before ))
  file_bytes=$(tail -n +"$((lines + 1))" "$work/www/access.log" |
    awk '$5 == "/TORV_Data/data.pak" {s += $3} END {printf "%.0f\n", s}')
  same_tree "$work/game" "$work/r1" || { echo "the repaired file does not match"; exit 1; }
}
# The same damage repaired twice: without the index (the whole file travels), then with it.
index=$work/tree/block_index_10000_1_0.bin
damage
mv "$index" "$index.away"
repair whole
whole_secs=$secs whole_bytes=$bytes whole_file=$file_bytes
mv "$index.away" "$index"
damage
repair healed
heal_secs=$secs heal_bytes=$bytes heal_file=$file_bytes
manifest_bytes=$(stat -c %s "$work/tree/version_map.txt")
goal=$((2 * block + index_bytes + manifest_bytes))
echo "damaged 1 MiB at byte $offset of $size; index $index_bytes bytes, manifest $manifest_bytes"
printf 'install:                %.1f s\n' "$install_secs"
printf 'repair, whole file:     %.1f s, %d bytes sent, %d of them the file   (%s)\n' \
  "$whole_secs" "$whole_bytes" "$whole_file" "$(grep '^repair:' "$work/whole.log")"
printf 'repair, healed:         %.1f s, %d bytes sent, %d of them the file   (%s)\n' \
  "$heal_secs" "$heal_bytes" "$heal_file" "$(grep '^repair:' "$work/healed.log")"
# Besides the file, the index and the manifest, a run asks for one small probe (a 404 here).
printf 'goal: the file at most 2 blocks (%d bytes): %s; everything at most 2 blocks + index +\n' \
  "$((2 * block))" "$([ "$heal_file" -le $((2 * block)) ] && echo met || echo missed)"
printf '      manifest + 1 KiB (%d bytes): %s; %.2fx the speed, %.0fx fewer bytes\n' \
  "$((goal + 1024))" "$([ "$heal_bytes" -le $((goal + 1024)) ] && echo met || echo missed)" \
  "$(echo "$whole_secs / $heal_secs" | bc -l)" "$(echo "$whole_bytes / $heal_bytes" | bc -l)"
rm -rf "$work/game" "$work/home" "$work/r1" "$work/tree"

echo "== release of $small_count small files"
gen_release "$work/m1" 3 0 "$small_count" 20000
"$arden" publish --release "$work/m1" --version 10000_1_0 --out "$work/many" >/dev/null
start_nginx many "$work/many"
gate_serves gate "$mirror1"
many=("$arden" update "$work/game-many" --config "$setting" --ca "$work/ca.pem"
      --home "$work/home-many" --yes)
"${many[@]}" > "$work/many-install.log" 2>&1 || { tail -5 "$work/many-install.log"; exit 1; }
before=$(served_bytes many)
t0=$(now)
"${many[@]}" --repair > "$work/many-repair.log" 2>&1 || { tail -5 "$work/many-repair.log"; exit 1; }
secs=$(echo "$(now) - $t0" | bc)
sleep 2
grep '^repair:' "$work/many-repair.log"
printf 'intact %d-file install repaired in %.1f s, %d bytes sent by the mirror\n' \
  "$small_count" "$secs" "$(( $(served_bytes many) - before ))"
