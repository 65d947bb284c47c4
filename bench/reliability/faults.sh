#!/usr/bin/env bash
# Fault matrix of `arden update`: each fault against an install and a patch update, from a faulty
# first mirror (the test service in front of nginx) and a good second one. For each row it prints
# the outcome (recovered, or the error shown), whether any file was lost or left half-written
# (every game file must hold the old or the new release's bytes), and whether a run after the
# fault is cleared brings the folder to the release.
#
# usage: bench/reliability/faults.sh [BIG_MiB]
# Not part of the test command; disk-full and read-only rows need root and mount (else skipped).
set -euo pipefail
big_mb=${1:-8}
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"

make_ca
gen_release "$work/r1" 11 "$big_mb" 40
edit_release "$work/r1" "$work/r2" 12
mkdir -p "$work/empty"
"$arden" publish --release "$work/r1" --version 10000_1_0 --out "$work/tree1" >/dev/null
"$arden" publish --release "$work/r2" --version 10000_2_0 --previous "$work/r1:10000_1_0" \
  --out "$work/tree2" >/dev/null
start_nginx www1 "$work/tree1"
upstream1=$mirror1 good1=$mirror2
start_nginx www2 "$work/tree2"
upstream2=$mirror1 good2=$mirror2
start_service proxy1 "$upstream1"
proxy1=$service_url
start_service proxy2 "$upstream2"
proxy2=$service_url
start_service gate
write_setting "$service_url"

mounts=()
unmount_all() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
  mounts=()
}
trap 'unmount_all; rel_cleanup' EXIT

can_mount() {
  [ "$(id -u)" -eq 0 ] || return 1
  mkdir -p "$work/probe"
  mount -t tmpfs -o size=1m tmpfs "$work/probe" 2>/dev/null || return 1
  umount "$work/probe"
}
if can_mount; then mounting=yes; else mounting=no; fi

# integrity GAME OLD NEW: "intact", or the files that are missing or hold neither release's bytes.
integrity() {
  python3 - "$@" <<'PY'
import filecmp, os, sys
game, old, new = sys.argv[1:4]
def rel(root):
    s = set()
    for r, _, ns in os.walk(root):
        for n in ns:
            s.add(os.path.relpath(os.path.join(r, n), root))
    return s
bad = []
for f in sorted(rel(old) | rel(new)):
    g = os.path.join(game, f)
    sources = [os.path.join(x, f) for x in (old, new) if os.path.isfile(os.path.join(x, f))]
    if not os.path.exists(g):
        if os.path.isfile(os.path.join(old, f)):
            bad.append("lost " + f)
        continue
    if not any(filecmp.cmp(s, g, shallow=False) for s in sources):
        bad.append("half-written " + f)
print("intact" if not bad else "; ".join(bad[:4]) + (" ..." if len(bad) > 4 else ""))
PY
}

run_update() {  # GAME HOME [prefix command...]
  local game=$1 home=$2; shift 2
  timeout 300 "$@" "$arden" update "$game" --config "$setting" --ca "$work/ca.pem" --home "$home" \
    --yes > "$work/run.log" 2>&1
}

outcome_of() {  # STATUS
  if [ "$1" -eq 0 ]; then
    echo "recovered"
  elif [ "$1" -eq 124 ]; then
    echo "TIMED OUT"
  else
    # The error shown, from its first line to the end, on one line.
    local line
    line=$(tr -d '\r' < "$work/run.log" |
           awk '/update failed|does not match|cannot be|stopped:/ {on = 1} on' | tr '\n' ' ' |
           sed 's/  */ /g' | cut -c1-100)
    echo "error: ${line:-exit $1}"
  fi
}

normal_routes() {
  set_routes proxy1 '{}'
  set_routes proxy2 '{}'
}
serve_kind() {  # KIND: the gate names the faulty mirror first, then the good one
  if [ "$1" = install ]; then gate_serves gate "$proxy1" "$good1"; else gate_serves gate "$proxy2" "$good2"; fi
}
proxy_of() { if [ "$1" = install ]; then echo proxy1; else echo proxy2; fi; }

printf '%-26s %-8s %-100s %-14s %s\n' fault run outcome "lost/half" "after clearing"
rows=0 bad_rows=0

# row NAME KIND: SETUP (fault_NAME) runs with KIND, GAME, HOME set and may set PREFIX (a command
# the update runs under) and SKIP; CLEAR (clear_NAME, optional) undoes it.
row() {
  local name=$1 kind=$2
  game=$work/game-$name-$kind home=$work/home-$name-$kind PREFIX=() SKIP=""
  local old=$work/empty new=$work/r1
  [ "$kind" = update ] && old=$work/r1 new=$work/r2
  rm -rf "$game" "$home"
  mkdir -p "$game" "$home"
  [ "$kind" = update ] && cp -a "$work/pristine1/." "$game/"
  normal_routes
  serve_kind "$kind"
  "fault_$name"
  if [ -n "$SKIP" ]; then
    printf '%-26s %-8s %s\n' "$name" "$kind" "skipped: $SKIP"
    return
  fi
  local status=0
  run_update "$game" "$home" "${PREFIX[@]}" || status=$?
  local outcome state after
  outcome=$(outcome_of $status)
  if declare -F "clear_$name" >/dev/null; then "clear_$name"; fi
  normal_routes
  serve_kind "$kind"
  state=$(integrity "$game" "$old" "$new")
  if run_update "$game" "$home" && same_tree "$game" "$new"; then after=identical; else after="NOT IDENTICAL"; fi
  printf '%-26s %-8s %-100s %-14s %s\n' "$name" "$kind" "$outcome" "$state" "$after"
  rows=$((rows + 1))
  if [ "$state" != intact ] || [ "$after" != identical ] || [ "$outcome" = "TIMED OUT" ] ||
     { [ $status -ne 0 ] && [ "${outcome#error: }" = "$outcome" ]; }; then
    bad_rows=$((bad_rows + 1))
  fi
}

fault_mirror_500() { set_routes "$(proxy_of "$kind")" '{"*": {"responses": [{"status": 500}]}}'; }
fault_cut_mid_range() {
  set_routes "$(proxy_of "$kind")" '{"*": {"responses": [{"action": "cut"}]}}'
}
fault_wrong_bytes() { set_routes "$(proxy_of "$kind")" '{"*": {"responses": [{"action": "wrong"}]}}'; }
fault_slow_mirror() {
  set_routes "$(proxy_of "$kind")" '{"*": {"responses": [{"action": "slow", "rateBytes": 1000000}]}}'
}
fault_all_mirrors_down() {
  gate_serves gate "https://127.0.0.1:$(free_port)/" "https://127.0.0.1:$(free_port)/"
}
fault_gate_garbage() {
  set_routes gate '{"/get/urls": {"responses": [{"body": "\u0000<html>garbage{{"}]}}'
}
fault_disk_full() {
  [ "$mounting" = yes ] || { SKIP="needs root and tmpfs mounts"; return; }
  local size=$((2 * 1024 * 1024))
  [ "$kind" = update ] && size=$(( $(du -sb "$work/pristine1" | cut -f1) + 3 * 1024 * 1024 ))
  rm -rf "$game" "$home"
  mkdir -p "$work/small-$kind"
  mount -t tmpfs -o "size=$size" tmpfs "$work/small-$kind"
  mounts+=("$work/small-$kind")
  mkdir -p "$work/small-$kind/game" "$work/small-$kind/home"
  [ "$kind" = update ] && cp -a "$work/pristine1/." "$work/small-$kind/game/"
  game=$work/small-$kind/game home=$work/small-$kind/home
}
clear_disk_full() {
  # Moves what the run left onto the big disk, so the run after clearing has room.
  local small=$work/small-$kind
  mkdir -p "$work/moved-$kind"
  cp -a "$small/game" "$small/home" "$work/moved-$kind/"
  umount "$small"
  game=$work/moved-$kind/game home=$work/moved-$kind/home
}
fault_game_read_only() {
  [ "$mounting" = yes ] || { SKIP="needs root and bind mounts"; return; }
  mount --bind "$game" "$game" && mounts+=("$game")
  mount -o remount,ro,bind "$game" || { SKIP="read-only remount refused"; umount "$game"; }
}
clear_game_read_only() { umount "$game"; }
fault_patch_old_file_altered() {
  [ "$kind" = update ] || { SKIP="no old file on an install"; return; }
  python3 -c "
import sys
with open(sys.argv[1], 'r+b') as f:
    f.seek(1000); f.write(b'user edited this')" "$game/TORV_Data/data.pak"
}
fault_truncated_resume_record() {
  # A first run from a slow mirror only is killed once a resume record exists; every record is
  # then cut to half its length.
  local rate=300000
  [ "$kind" = update ] && rate=5000  # patches are small
  set_routes "$(proxy_of "$kind")" "{\"*\": {\"responses\": [{\"action\": \"slow\", \"rateBytes\": $rate}]}}"
  if [ "$kind" = install ]; then gate_serves gate "$proxy1"; else gate_serves gate "$proxy2"; fi
  "$arden" update "$game" --config "$setting" --ca "$work/ca.pem" --home "$home" --yes \
    > "$work/first.log" 2>&1 &
  local pid=$! waited=0
  while [ $waited -lt 600 ] && [ -z "$(find "$home/update" -name '*.cfg' 2>/dev/null | head -1)" ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  sleep 1
  kill -9 $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  local found=0
  while IFS= read -r cfg; do
    truncate -s $(( $(stat -c %s "$cfg") / 2 )) "$cfg"
    found=$((found + 1))
  done < <(find "$home/update" -name '*.cfg')
  [ $found -gt 0 ] || { SKIP="no resume record appeared"; return; }
  normal_routes
  serve_kind "$kind"
}
fault_truncated_manifest() {
  if [ "$kind" = install ]; then
    local text
    text=$(head -c 300 "$work/tree1/version_map.txt" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')
    set_routes proxy1 "{\"/version_map.txt\": {\"responses\": [{\"body\": $text}]}}"
  else
    truncate -s 200 "$game/version_map.txt"
  fi
}
fault_clock_jump() {
  command -v faketime >/dev/null || { SKIP="faketime is not installed"; return; }
  local lib
  lib=$(find /usr/lib -name 'libfaketime.so.1' | head -1)
  [ -n "$lib" ] || { SKIP="libfaketime not found"; return; }
  # During the run the clock leaps half a day ahead, back by eleven hours, ahead again and back
  # to now (wall and monotonic clocks alike); never before the test certificates were made.
  echo "+12h" > "$work/faketime.rc"
  ( for offset in +1h +20h +2h +0; do sleep 0.3; echo "$offset" > "$work/faketime.rc"; done ) &
  PREFIX=(env LD_PRELOAD="$lib" FAKETIME_TIMESTAMP_FILE="$work/faketime.rc" FAKETIME_NO_CACHE=1)
}

echo "== installing the first release for the update rows"
gate_serves gate "$good1"
run_update "$work/pristine1" "$work/home-pristine" || { cat "$work/run.log"; exit 1; }

for fault in mirror_500 cut_mid_range wrong_bytes slow_mirror all_mirrors_down gate_garbage \
             disk_full game_read_only patch_old_file_altered truncated_resume_record \
             truncated_manifest clock_jump; do
  for kind in install update; do
    row "$fault" "$kind"
  done
done
unmount_all
echo "rows $rows, rows that lost data, hung or failed without a clear error: $bad_rows"
[ $bad_rows -eq 0 ]
