#!/usr/bin/env bash
# Kill -9 soak of `arden update`: N installs and N patch updates from two local nginx mirrors
# (TLS, HTTP/2), each run killed with SIGKILL at random moments (downloading, applying, promoting
# the manifest) and started again until it succeeds. Each round must end byte-identical to the
# release with nothing left behind (temporary names, resume records, apply lists). Then an install
# and an update of a 20,000-small-file release, to show that requests run side by side.
#
# usage: bench/reliability/soak.sh N [BIG_MiB] [KILLS_PER_ROUND]
# Not part of the test command. Prints per-round lines and ends with
#   survived K/N, left behind F, refetched B bytes
# (K counts rounds, installs and updates together, out of 2N).
set -euo pipefail
rounds=${1:?usage: soak.sh N [BIG_MiB] [KILLS_PER_ROUND]}
big_mb=${2:-64}
max_kills=${3:-2}
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"

range_bytes=$((32 * 1024 * 1024))
run_limit=600  # seconds one uninterrupted run may take before the round is given up

make_ca
echo "== releases (${big_mb} MiB file + 300 small files) in $work"
gen_release "$work/r1" 1 "$big_mb" 300
edit_release "$work/r1" "$work/r2" 2
"$arden" publish --release "$work/r1" --version 10000_1_0 --out "$work/tree1" >/dev/null
"$arden" publish --release "$work/r2" --version 10000_2_0 --previous "$work/r1:10000_1_0" \
  --out "$work/tree2" >/dev/null
start_nginx www1 "$work/tree1"
install_mirrors=("$mirror1" "$mirror2")
start_nginx www2 "$work/tree2"
update_mirrors=("$mirror1" "$mirror2")
start_service gate
write_setting "$service_url"

update_cmd() {  # GAME HOME
  echo "$arden" update "$1" --config "$setting" --ca "$work/ca.pem" --home "$2" --yes
}

now() { date +%s.%N; }

# A clean run of each kind gives the time a kill is drawn from and the bytes a run needs.
gate_serves gate "${install_mirrors[@]}"
t0=$(now)
$(update_cmd "$work/pristine1" "$work/home-p1") > "$work/base1.log" 2>&1 ||
  { cat "$work/base1.log"; exit 1; }
install_secs=$(echo "$(now) - $t0" | bc)
install_bytes=$(served_bytes www1)
gate_serves gate "${update_mirrors[@]}"
cp -a "$work/pristine1" "$work/pristine-u"
t0=$(now)
$(update_cmd "$work/pristine-u" "$work/home-pu") > "$work/base2.log" 2>&1 ||
  { cat "$work/base2.log"; exit 1; }
update_secs=$(echo "$(now) - $t0" | bc)
update_bytes=$(served_bytes www2)
rm -rf "$work/pristine-u" "$work/home-p1" "$work/home-pu"
printf 'clean install %.1f s, %d bytes; clean patch update %.1f s, %d bytes\n' \
  "$install_secs" "$install_bytes" "$update_secs" "$update_bytes"

survived=0 left_total=0 refetched_total=0 kills_total=0 failed_exits=0 worst_refetch=0

# round KIND INDEX: one killed-and-restarted run; updates start from the installed first release.
round() {
  local kind=$1 i=$2 game=$work/game-$1-$2 home=$work/home-$1-$2 release log site base_secs
  local base_bytes before kills=0 attempts=0 status=1 pid delay
  if [ "$kind" = install ]; then
    release=$work/r1 site=www1 base_secs=$install_secs base_bytes=$install_bytes
  else
    release=$work/r2 site=www2 base_secs=$update_secs base_bytes=$update_bytes
  fi
  log=$work/$kind-$i.log
  local want_kills=$((1 + RANDOM % max_kills)) misses=0
  while [ $attempts -lt 20 ]; do
    if [ $attempts -eq 0 ]; then
      # A fresh start of the round: the game as it was, nothing fetched yet.
      rm -rf "$game" "$home"
      [ "$kind" = update ] && cp -a "$work/pristine1" "$game"
      before=$(served_bytes "$site")
    fi
    attempts=$((attempts + 1))
    $(update_cmd "$game" "$home") >> "$log" 2>&1 &
    pid=$!
    if [ $kills -lt "$want_kills" ]; then
      # Uniform over most of a clean run: lands in download, apply or promotion alike.
      delay=$(python3 -c "import random; print('%.3f' % random.uniform(0.05, 0.85 * $base_secs))")
      sleep "$delay"
      if kill -0 "$pid" 2>/dev/null; then
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        kills=$((kills + 1))
        continue
      fi
      # The run ended before the first kill: start the round again, so every round is killed.
      if [ $kills -eq 0 ] && [ $misses -lt 5 ] && wait "$pid"; then
        misses=$((misses + 1))
        attempts=0
        continue
      fi
    else
      local waited=0
      while kill -0 "$pid" 2>/dev/null && [ $waited -lt $((run_limit * 10)) ]; do
        sleep 0.1
        waited=$((waited + 1))
      done
      kill -0 "$pid" 2>/dev/null && kill -9 "$pid"
    fi
    if wait "$pid"; then
      status=0
      break
    fi
    failed_exits=$((failed_exits + 1))
  done
  local served refetched left
  served=$(( $(served_bytes "$site") - before ))
  refetched=$((served - base_bytes))
  [ $refetched -lt 0 ] && refetched=0
  local from=()
  [ "$kind" = update ] && from=("$work/r1")
  left=$(leftovers "$game" "$home" "$release" "${from[@]}" | tee "$work/left-$kind-$i.txt" | wc -l)
  local verdict=lost
  if [ $status -eq 0 ] && same_tree "$game" "$release"; then
    verdict=identical
    survived=$((survived + 1))
  fi
  kills_total=$((kills_total + kills))
  left_total=$((left_total + left))
  refetched_total=$((refetched_total + refetched))
  if [ $kills -gt 0 ]; then
    local per_kill=$((refetched / kills))
    [ $per_kill -gt $worst_refetch ] && worst_refetch=$per_kill
  fi
  printf '%-7s %3d: %d kill(s), %d start(s), %s, left behind %d, refetched %d bytes\n' \
    "$kind" "$i" "$kills" "$attempts" "$verdict" "$left" "$refetched"
  [ "$left" -gt 0 ] && sed 's/^/          left: /' "$work/left-$kind-$i.txt"
  [ "$verdict" = identical ] || tail -5 "$log" | sed 's/^/          /'
  rm -rf "$game" "$home"
}

echo "== $rounds installs, each killed 1-$max_kills times"
gate_serves gate "${install_mirrors[@]}"
for i in $(seq "$rounds"); do round install "$i"; done
echo "== $rounds patch updates, each killed 1-$max_kills times"
gate_serves gate "${update_mirrors[@]}"
for i in $(seq "$rounds"); do round update "$i"; done

# --- 20,000 small files
# From nginx itself, holding every answer back 10 ms before serving the file (the echo module's
# sleep, then an internal redirect to the static files): one request at a time would need at
# least 10 ms per file. nginx's own log gives each request's start and end, so the script counts
# how many were in flight at once, as the server saw them.
delay_ms=10
echo "== 20,000 small files (1-4 KB) from nginx answering each request after ${delay_ms} ms:" \
  "install, then an update of every third file"
gen_release "$work/m1" 3 0 20000 4096
edit_release "$work/m1" "$work/m2" 4
"$arden" publish --release "$work/m1" --version 10000_1_0 --suffix .vmdiff --out "$work/tree3" \
  >/dev/null
start_nginx late "$work/tree3" \
  "      echo_sleep $(echo "scale=3; $delay_ms / 1000" | bc); echo_exec @files;" \
  "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;"
gate_serves gate "$mirror1" "$mirror2"
for step in install update; do
  if [ $step = update ]; then
    rm -rf "$work/tree3"
    "$arden" publish --release "$work/m2" --version 10000_2_0 --suffix .vmdiff \
      --out "$work/tree3" >/dev/null
  fi
  from=$(wc -l < "$work/late/access.log" 2>/dev/null || echo 0)
  t0=$(now)
  $(update_cmd "$work/game-many" "$work/home-many") > "$work/many-$step.log" 2>&1 ||
    { tail -5 "$work/many-$step.log"; exit 1; }
  secs=$(echo "$(now) - $t0" | bc)
  want=$work/m1
  [ $step = update ] && want=$work/m2
  same_tree "$work/game-many" "$want" || { echo "20,000-file $step does not match"; exit 1; }
  tail -n +"$((from + 1))" "$work/late/access.log" | python3 -c "
import sys
spans = []
for line in sys.stdin:
    f = line.split()
    end, took = float(f[0]), float(f[1])
    spans.append((end - took, end))
n, secs, d = len(spans), $secs, $delay_ms / 1000
events = sorted([(s, 1) for s, _ in spans] + [(e, -1) for _, e in spans])
now = peak = 0
for _, step in events:
    now += step
    peak = max(peak, now)
busy = sum(e - s for s, e in spans)
print('%s of 20,000 files: %.1f s, %d requests; one at a time would take at least %.0f s;'
      ' in flight on average %.1f (nginx busy time / wall time), at most %d'
      % ('$step', secs, n, n * d, busy / secs, peak))"
done

total=$((rounds * 2))
echo "kills $kills_total, runs that ended in an error before success $failed_exits," \
  "worst refetch per kill $worst_refetch bytes (one range is $range_bytes)"
echo "survived $survived/$total, left behind $left_total, refetched $refetched_total bytes"
