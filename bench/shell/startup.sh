#!/usr/bin/env bash
# Start-up, exit and idle memory of launcher.exe on a private Xvfb, without the web view.
#
#   bench/shell/startup.sh [launcher.exe] [runs]
#
# For each run the launcher starts in a fresh folder with fresh user folders (the first run also
# writes the fonts; the later ones find them) and is measured:
#   window  start of the process until its "Launcher" window is viewable on the X server
#   cpu     the launcher's CPU time (user + sys, all threads) when its window became viewable;
#           less noisy than the window time on a shared machine
#   frame   start of the process until its first frame is on the X server (the window is mapped
#           before anything is drawn in it), as the process itself reports it when started with
#           ARDEN_REPORT_FIRST_FRAME=1; frame_cpu is its CPU time then (all threads), frame_ui
#           the UI thread's alone: the work the frame waited for where another core was free
#   exit    SIGTERM until the process has ended (the clean-up saves files and stops the worker)
#   rss     resident memory after 3 s of idling with the window shown
#   baseline  the same start to a viewable window for a bare GTK3 program (gtk_baseline.c, built
#             here) that opens an undecorated 1340x750 window and paints the key art; it runs
#             right after the launcher in each run, so both see the same load; base_cpu is its
#             CPU time when its window became viewable; base_frame, base_fcpu and base_fui are
#             its first frame, reported the same way
# Goals: window < 150 ms, window and frame within 1.2x the baseline's, exit < 500 ms, rss < 60 MB.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

launcher=$(realpath "${1:-build/release/src/shell/launcher.exe}")
runs=${2:-5}
command -v Xvfb >/dev/null || { echo "needs Xvfb (package xvfb)" >&2; exit 2; }
command -v xwininfo >/dev/null || { echo "needs xwininfo (package x11-utils)" >&2; exit 2; }
key_art=$here/../../resources/art/main/img_bg.svg

work=$(mktemp -d)
xvfb_pid=
launcher_pid=
cleanup() {
  [[ -n $launcher_pid ]] && kill -9 "$launcher_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck disable=SC2046  # pkg-config prints several words on purpose
cc -O2 -o "$work/gtk_baseline" "$here/gtk_baseline.c" $(pkg-config --cflags --libs gtk+-3.0) ||
  { echo "cannot build the GTK3 baseline (libgtk-3-dev)" >&2; exit 2; }

# Xvfb picks a free display number itself and writes it to the pipe, so two benchmarks starting
# at once never share (or kill) one server; -noreset keeps it from resetting (and refusing
# connections for a moment) each time a run's last client leaves.
display=
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1600x900x24 3>"$work/displayfd" >/dev/null 2>&1 &
xvfb_pid=$!
if read -r -t 10 n <"$work/displayfd" && [[ -n $n ]]; then display=":$n"; fi
[[ -n $display ]] || { echo "no X display could be started" >&2; exit 2; }
export DISPLAY=$display ARDEN_REPORT_FIRST_FRAME=1
export XDG_DATA_HOME=$work/data HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_DATA_HOME" "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
ticks=$(getconf CLK_TCK)
# User + system CPU milliseconds of a running process (fields 14 and 15 of its stat line).
cpu_ms() { awk -v t="$ticks" '{ print int(($14 + $15) * 1000 / t) }' "/proc/$1/stat" 2>/dev/null || echo 0; }
viewable() { xwininfo -name "${1:-Launcher}" 2>/dev/null | grep -q "IsViewable"; }

# "first-frame <wall ms> <cpu ms> <ui thread cpu ms>" of a process's output file, as
# "<ms after start> <cpu ms> <ui thread cpu ms>".
first_frame() {  # output start
  awk -v s="$2" '$1 == "first-frame" { print $2 - s, $3, $4; found = 1; exit }
    END { if (!found) print "0 0 0" }' "$1" 2>/dev/null || echo "0 0 0"
}

# Milliseconds from the start of the baseline until its window is viewable, its CPU time then,
# and the same two figures for its first frame.
baseline_ms() {
  local start pid shown= cpu=0 out=$work/baseline.out
  start=$(now_ms)
  "$work/gtk_baseline" "$key_art" >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 3000); do
    if viewable Baseline; then shown=$(now_ms); cpu=$(cpu_ms "$pid"); break; fi
    sleep 0.002
  done
  for _ in $(seq 3000); do
    grep -q '^first-frame ' "$out" && break
    sleep 0.002
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$((shown - start)) $cpu $(first_frame "$out" "$start")"
}

results=$work/results.txt
: >"$results"
printf "%-4s %10s %10s %10s %11s %7s %9s %9s %10s %10s %9s %9s %9s\n" run window_ms exit_ms \
  rss_mb baseline_ms cpu_ms base_cpu frame_ms frame_cpu base_frame base_fcpu frame_ui base_fui
for run in $(seq "$runs"); do
  folder=$work/launcher$run
  mkdir -p "$folder"
  cp "$launcher" "$folder/launcher.exe"
  start=$(now_ms)
  "$folder/launcher.exe" >"$work/out$run.txt" 2>&1 &
  launcher_pid=$!
  shown=
  cpu=0
  for _ in $(seq 3000); do
    if viewable; then shown=$(now_ms); cpu=$(cpu_ms "$launcher_pid"); break; fi
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.002
  done
  if [[ -z $shown ]]; then
    echo "run $run: no main window; the launcher said:" >&2
    cat "$work/out$run.txt" >&2
    exit 1
  fi
  for _ in $(seq 3000); do
    grep -q '^first-frame ' "$work/out$run.txt" && break
    sleep 0.002
  done
  read -r frame frame_cpu frame_ui < <(first_frame "$work/out$run.txt" "$start")
  sleep 3
  rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$launcher_pid/status")
  stop=$(now_ms)
  kill -TERM "$launcher_pid"
  wait "$launcher_pid" || true
  ended=$(now_ms)
  launcher_pid=
  read -r base base_cpu base_frame base_fcpu base_fui < <(baseline_ms)
  awk -v r="$run" -v w=$((shown - start)) -v e=$((ended - stop)) -v k="$rss_kb" -v b="$base" \
    -v c="$cpu" -v bc="$base_cpu" -v f="$frame" -v fc="$frame_cpu" -v bf="$base_frame" \
    -v bfc="$base_fcpu" -v fu="$frame_ui" -v bfu="$base_fui" \
    'BEGIN { printf "%-4s %10d %10d %10.1f %11d %7d %9d %9d %10d %10d %9d %9d %9d\n", r, w, e,
             k / 1024, b, c, bc, f, fc, bf, bfc, fu, bfu }' |
    tee -a "$results"
done

# Median and range of each figure beside its goal (the first run also writes the fonts).
summary() {  # column name goal unit
  awk -v c="$1" '{ print $c }' "$results" | sort -g | awk -v n="$2" -v g="$3" -v u="$4" '
    { v[NR] = $1 }
    END {
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%-8s median %8.1f %s (%.1f-%.1f)", n, m, u, v[1], v[NR]
      if (g != "-") printf "   goal < %s %s", g, u
      printf "\n"
    }'
}
summary 2 window 150 ms
summary 3 exit 500 ms
summary 4 rss 60 MB
summary 5 baseline - ms
summary 6 cpu - ms
summary 7 base_cpu - ms
summary 8 frame - ms
summary 9 frame_cpu - ms
summary 10 base_frame - ms
summary 11 base_fcpu - ms
summary 12 frame_ui - ms
summary 13 base_fui - ms
# The ratio of the medians, and its spread over the runs.
median_of() { awk -v c="$1" '{ print $c }' "$results" | sort -g | awk '{ v[NR] = $1 }
  END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread=$(awk '$5 > 0 { print $2 / $5 }' "$results" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 }
  END { printf "%.2f-%.2f", lo, hi }')
awk -v w="$(median_of 2)" -v b="$(median_of 5)" -v s="$spread" \
  'BEGIN { printf "window / baseline: %.2fx (per run %s)   goal <= 1.20x\n", w / b, s }'
awk -v c="$(median_of 6)" -v b="$(median_of 7)" \
  'BEGIN { if (b > 0) printf "cpu / baseline cpu: %.2fx\n", c / b }'
spread=$(awk '$10 > 0 { print $8 / $10 }' "$results" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 }
  END { printf "%.2f-%.2f", lo, hi }')
awk -v f="$(median_of 8)" -v b="$(median_of 10)" -v s="$spread" \
  'BEGIN { if (b > 0) printf "frame / baseline frame: %.2fx (per run %s)   goal <= 1.20x\n", f / b, s }'
awk -v c="$(median_of 9)" -v b="$(median_of 11)" \
  'BEGIN { if (b > 0) printf "frame cpu / baseline frame cpu: %.2fx\n", c / b }'
awk -v c="$(median_of 12)" -v b="$(median_of 13)" \
  'BEGIN { if (b > 0) printf "frame ui thread cpu / baseline main thread cpu: %.2fx\n", c / b }'
