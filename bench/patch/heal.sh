#!/usr/bin/env bash
# Healing against refetching. A release with one large file (1 GiB by default) is published with
# its block index and installed by `arden update` from a local nginx mirror (TLS, HTTP/2): that
# install is the cost of fetching the file whole. Then 1 MiB of the installed file is overwritten
# at a random place and `arden update --repair` heals it: the bytes nginx sent (goal: at most two
# 1 MiB blocks plus the index) and the time, against the install. Last, `--repair` of an intact
# install of 20,000 small files: the time to check them all and the bytes fetched.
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
gen_release "$work/r1" 1 "$big_mb" 0
"$arden" publish --release "$work/r1" --version 10000_1_0 --out "$work/tree" >/dev/null
index_bytes=$(stat -c %s "$work/tree/block_index_10000_1_0.bin")
start_nginx www "$work/tree"
start_service gate
gate_serves gate "$mirror1"
write_setting "$service_url"
update=("$arden" update "$work/game" --config "$setting" --ca "$work/ca.pem" --home "$work/home"
        --yes)

before=$(served_bytes www)
t0=$(now)
"${update[@]}" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
whole_secs=$(echo "$(now) - $t0" | bc)
whole_bytes=$(( $(served_bytes www) - before ))

big=$work/game/TORV_Data/data.pak
size=$(stat -c %s "$big")
offset=$(python3 -c "import random; print(random.randrange(0, $size - $block))")
python3 - "$big" "$offset" "$block" <<'PY'
import os, sys
path, at, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "r+b") as f:
    f.seek(at)
    f.write(os.urandom(n))
PY
sync
before=$(served_bytes www)
t0=$(now)
"${update[@]}" --repair > "$work/repair.log" 2>&1 || { cat "$work/repair.log"; exit 1; }
heal_secs=$(echo "$(now) - $t0" | bc)
heal_bytes=$(( $(served_bytes www) - before ))
same_tree "$work/game" "$work/r1" || { echo "the healed file does not match"; exit 1; }
goal=$((2 * block + index_bytes))
echo "damaged 1 MiB at byte $offset of $size; index $index_bytes bytes"
grep '^repair:' "$work/repair.log"
printf 'whole file: %.1f s, %d bytes sent\n' "$whole_secs" "$whole_bytes"
printf 'healed:     %.1f s, %d bytes sent (goal at most %d: %s), %.1fx faster, %.0fx fewer bytes\n' \
  "$heal_secs" "$heal_bytes" "$goal" "$([ "$heal_bytes" -le "$goal" ] && echo met || echo missed)" \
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
grep '^repair:' "$work/many-repair.log"
printf 'intact %d-file install repaired in %.1f s, %d bytes sent by the mirror\n' \
  "$small_count" "$secs" "$(( $(served_bytes many) - before ))"
