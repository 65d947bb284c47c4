#!/usr/bin/env bash
# Install speed of the launcher's own workflow: one large file from a local nginx (TLS, HTTP/2)
# installed by `arden update` (the whole workflow: gate, manifest, download, apply, final check)
# against `arden fetch` (the transfer engine alone, MD5 check on) and against
# `curl | tee FILE | md5sum` (a verifying download by hand). The three run alternately, a fresh
# target each time; the medians and the ratios are printed beside the goals.
#
# usage: bench/workflow/install_speed.sh [MiB] [runs]
# Not part of the test command: it needs about 3 x MiB of disk.
set -euo pipefail
mib=${1:-512}
runs=${2:-3}
# shellcheck source=../reliability/common.sh
source "$(dirname "$0")/../reliability/common.sh"

make_ca
echo "== one ${mib} MiB file in $work"
mkdir -p "$work/release"
printf '#!/bin/sh\n' > "$work/release/TORV.exe"
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/release/game.pak"
"$arden" publish --release "$work/release" --version 10000_1_0 --out "$work/tree" >/dev/null
rm -rf "$work/release"
start_nginx www "$work/tree"
start_service gate
gate_serves gate "$mirror1"
write_setting "$service_url"
bytes=$(stat -c %s "$work/tree/game.pak")
want=$(md5sum < "$work/tree/game.pak" | cut -d' ' -f1)

now() { date +%s.%N; }

run_update() {
  rm -rf "$work/game" "$work/home"
  "$arden" update "$work/game" --config "$setting" --ca "$work/ca.pem" --home "$work/home" \
    --yes > "$work/update.log" 2>&1 || { cat "$work/update.log" >&2; exit 1; }
}
# Checks made after the clock stops: comparing 512 MiB is no part of an install.
check_update() {
  cmp -s "$work/game/game.pak" "$work/tree/game.pak" || { echo "update: wrong bytes" >&2; exit 1; }
}
check_fetch() {
  cmp -s "$work/fetched/game.pak" "$work/tree/game.pak" || { echo "fetch: wrong bytes" >&2; exit 1; }
}
check_curl() { :; }  # its MD5 is part of the pipeline timed
run_fetch() {
  rm -rf "$work/fetched"
  "$arden" fetch --manifest "${mirror1}version_map.txt" --mirror "$mirror1" \
    --dest "$work/fetched" --ca "$work/ca.pem" --quiet > "$work/fetch.log" 2>&1 ||
    { cat "$work/fetch.log" >&2; exit 1; }
}
run_curl() {
  rm -f "$work/curl.pak"
  local got
  got=$(curl -sS --http2 --cacert "$work/ca.pem" "${mirror1}game.pak" | tee "$work/curl.pak" |
    md5sum | cut -d' ' -f1)
  [ "$got" = "$want" ] || { echo "curl: wrong MD5" >&2; exit 1; }
}

declare -A times
for i in $(seq "$runs"); do
  # Rotate the order so no client always follows another one's page-cache writes.
  order=(update fetch curl)
  case $((i % 3)) in
    2) order=(fetch curl update) ;;
    0) order=(curl update fetch) ;;
  esac
  line="run $i:"
  for client in "${order[@]}"; do
    sync
    t0=$(now)
    "run_$client"
    t=$(echo "$(now) - $t0" | bc)
    "check_$client"
    times[$client]+="$t "
    line+=$(printf ' %s %.2f s' "$client" "$t")
  done
  echo "$line"
  rm -rf "$work/game" "$work/home" "$work/fetched" "$work/curl.pak"
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mu=$(echo "${times[update]}" | median)
mf=$(echo "${times[fetch]}" | median)
mc=$(echo "${times[curl]}" | median)
rate() { echo "scale=1; $bytes / $1 / 1000000" | bc; }
echo "== medians of $runs runs, $bytes bytes (load: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '  arden update        %.2f s  %s MB/s\n' "$mu" "$(rate "$mu")"
printf '  arden fetch         %.2f s  %s MB/s\n' "$mf" "$(rate "$mf")"
printf '  curl | tee | md5sum %.2f s  %s MB/s\n' "$mc" "$(rate "$mc")"
printf '  update vs fetch: %.2fx (goal >= 0.9x)\n' "$(echo "$mf / $mu" | bc -l)"
printf '  update vs curl | tee | md5sum: %.2fx (goal >= 1.4x)\n' "$(echo "$mc / $mu" | bc -l)"
