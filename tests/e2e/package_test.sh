#!/usr/bin/env bash
# The Debian package on this machine: `apt-get install ./<package>.deb`, the files it puts in
# place, a first start of the desktop entry's command by an ordinary user under Xvfb (which places
# the launcher in that user's data folder), and a removal that leaves none of its files behind.
# Needs root; exits 77 (skipped) otherwise.
set -euo pipefail
build=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)
name=ardenvale-launcher

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing a Debian package needs root; run the package test as root"
  exit 77
fi
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
  echo "SKIPPED: $name is installed on this machine already; the test leaves it alone"
  exit 77
fi

work=$(mktemp -d /tmp/arden-package-test.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do
    kill -TERM -- "-$p" 2>/dev/null || true
  done
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$p" 2>/dev/null || true
  done
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok'; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$name" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
# Waits up to $1 seconds for the command that follows to succeed.
wait_until() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

echo "== package"
(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  fail "cpack could not make the package"
}
deb=$(ls "$work"/pkg/*.deb)
echo "$deb"
dpkg-deb -c "$deb" >"$work/contents.txt"
# libcurl is loaded when needed, not linked, so the package must name it itself.
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -Eq '(^|, )libcurl4( |,|$)' ||
  fail "the package does not depend on libcurl4, which every download needs: $depends"

echo "== apt-get install ./$(basename "$deb")"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  fail "apt-get install failed"
}
dpkg -L "$name" | sort >"$work/files.txt"
for f in /usr/lib/$name/launcher.exe /usr/bin/arden /usr/bin/$name \
  /usr/share/applications/$name.desktop; do
  [ -e "$f" ] || fail "$f is not installed"
done
for size in 16 32 48 64 128 256; do
  icon=/usr/share/icons/hicolor/${size}x${size}/apps/$name.png
  [ -f "$icon" ] || fail "$icon is not installed"
  identify -format '%wx%h' "$icon" | grep -qx "${size}x${size}" || fail "$icon is not ${size} px"
done
[ -x /usr/lib/$name/launcher.exe ] || fail "the launcher is not executable"
arden --help >/dev/null 2>&1 || arden help >/dev/null 2>&1 || fail "arden does not run"
# Starting loads no network library: libcurl comes with the first download.
LD_DEBUG=files arden --help >"$work/start.log" 2>&1 || true
grep -q 'file=libc\.so\.6' "$work/start.log" || fail "the loader's trace is empty"
if grep -q 'libcurl' "$work/start.log"; then
  fail "arden loads libcurl when it starts"
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate /usr/share/applications/$name.desktop || fail "the desktop entry is invalid"
fi
metainfo=/usr/share/metainfo/$name.metainfo.xml
[ -f "$metainfo" ] || fail "$metainfo is not installed"
# The component keeps the package's established name, which is not reverse-DNS: that note is
# information, not a fault. Anything else the validator warns about fails the test.
appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info "$metainfo" ||
  fail "the AppStream metadata is invalid"
grep -q "<launchable type=\"desktop-id\">$name.desktop</launchable>" "$metainfo" ||
  fail "the AppStream metadata does not name the desktop entry"
grep -q "<icon type=\"stock\">$name</icon>" "$metainfo" ||
  fail "the AppStream metadata does not name the installed icon"

echo "== first start of the desktop entry's command, as an ordinary user under Xvfb"
command=$(sed -n 's/^Exec=//p' /usr/share/applications/$name.desktop | head -1)
command=${command%% %*}
[ -n "$command" ] || fail "the desktop entry has no Exec line"
user=nobody
home=$work/home
runtime=$work/runtime
mkdir -p "$home" "$runtime"
chown "$user": "$home" "$runtime"
chmod 700 "$runtime"
mkfifo "$work/display.fifo"
exec 3<>"$work/display.fifo"
setsid setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups -- \
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 display <&3 || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
exec 3<&-
setsid setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups -- \
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$runtime" DISPLAY=":$display" \
  NO_AT_BRIDGE=1 sh -c "exec $command" >"$work/launcher.log" 2>&1 &
pids+=($!)
copy=$home/.local/share/$name
launcher_window() {
  ls "$runtime"/ardenvale/bus/ 2>/dev/null | grep -q '\._QEV_LAUNCHER_CN$'
}
wait_until 180 launcher_window || {
  cat "$work/launcher.log"
  fail "the launcher's window did not appear"
}
[ -x "$copy/launcher.exe" ] || fail "the first start did not place the launcher in $copy"
cmp -s "$copy/launcher.exe" /usr/lib/$name/launcher.exe || fail "the user's copy differs"
pid=$(ls "$runtime"/ardenvale/bus/ | sed -n 's/^\([0-9]*\)\..*\._QEV_LAUNCHER_CN$/\1/p' | head -1)
[ "$(readlink -f /proc/"$pid"/exe)" = "$(readlink -f "$copy/launcher.exe")" ] ||
  fail "the running launcher is not the user's copy"
[ -z "$(find /usr/lib/$name -newer "$work/files.txt" -print -quit)" ] ||
  fail "the launcher wrote into the system folder: $(find /usr/lib/$name -newer "$work/files.txt")"
kill -TERM -- "-${pids[1]}" 2>/dev/null || true
wait_until 30 bash -c "! kill -0 $pid 2>/dev/null" || kill -KILL -- "-${pids[1]}" 2>/dev/null || true

echo "== removal"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$name" >"$work/remove.log" 2>&1 || {
  cat "$work/remove.log"
  fail "apt-get purge failed"
}
left=()
while read -r f; do
  if [ -f "$f" ] || [ -L "$f" ]; then
    left+=("$f")
  fi
done <"$work/files.txt"
[ ${#left[@]} -eq 0 ] || fail "removal left files behind: ${left[*]}"
[ ! -e /usr/lib/$name ] || fail "removal left /usr/lib/$name behind"
echo "the package installs, starts, places the user's copy and removes cleanly"
