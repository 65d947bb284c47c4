#!/usr/bin/env bash
# Downloads, from one local nginx (TLS, HTTP/2), a 1 GiB file and a set of 2000 small files
# (4-64 KiB) with `arden fetch` (resume records and MD5 checks on) and with curl (HTTP/2; the small
# files with --parallel --parallel-max 5) in the same run, and prints MB/s, the ratio and the peak
# memory of each. Then installs a generated release of about 300 MB from two mirrors, the first a
# faulty one (cut connections, 500s, wrong bytes), and checks that every file verifies.
#
# The small files run five times, alternating which client goes first, against plain curl and
# against curl followed by md5sum of every file (the same work as arden's checks); the medians,
# the spread and the ratio with its goal are printed, with the CPU time (user + system) of each
# client and the load average before and after. ARDEN_BASELINE=path/to/another/arden adds that
# build to the same alternation (to compare a change on a shared machine), and ARDEN_BENCH_PERF=1
# ends the small files with `perf stat -r 5` of each arden build.
#
# usage: bench/transfer/run_bench.sh [path/to/arden] [big file MiB] [release MB] [parts] [runs]
#   parts: a comma list of big, small, release (default all three)
# Not part of the test command: it needs about 3.5 GB of disk and a few minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
arden=${1:-$root/build/release/tools/arden/arden}
big_mib=${2:-1024}
release_mb=${3:-300}
parts=${4:-big,small,release}
runs=${5:-5}
has_part() { [[ ",$parts," == *",$1,"* ]]; }
[ -x "$arden" ] || { echo "no arden tool at $arden (build it first)" >&2; exit 2; }
for tool in nginx curl openssl python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/setup.sh)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/arden-transfer-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# --- test CA and server certificate
(
  cd "$work"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=Arden Bench CA" -keyout ca.key -out ca.pem 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out server.pem 2>/dev/null
)

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# --- content
echo "== generating content in $work"
mkdir -p "$work/www/big" "$work/www/small" "$work/www/release"
head -c $((big_mib * 1024 * 1024)) /dev/urandom > "$work/www/big/game.pak"
python3 - "$work/www" "$release_mb" <<'PY'
import os, random, sys
www, release_mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261212)
for i in range(2000):
    d = os.path.join(www, "small", "d%02d" % (i % 40))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%04d.bin" % i), "wb") as f:
        f.write(rng.randbytes(rng.randint(4 * 1024, 64 * 1024)))
# A release: a few large files, many middling ones, some small ones.
rel = os.path.join(www, "release")
left = release_mb * 1000 * 1000
sizes = [80, 60, 40] + [5] * 20 + [1] * 15
for n, mb in enumerate(sizes):
    size = min(left, mb * 1000 * 1000 + rng.randint(0, 99999))
    if size <= 0:
        break
    d = os.path.join(rel, "TORV_Data" if n % 3 else "", "part%02d" % (n % 5))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "file%02d.dat" % n), "wb") as f:
        f.write(os.urandom(size))
    left -= size
PY
for set in big small release; do
  "$arden" manifest make "$work/www/$set" --version 1_0_0 --out "$work/$set.version_map.txt" >/dev/null
done

# --- nginx
port=$(free_port)
mkdir -p "$work/nginx/tmp"
cat > "$work/nginx/nginx.conf" <<CONF
user root root;
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$port ssl http2;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    http2_max_concurrent_streams 256;
    root $work/www;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
pids+=($!)
base="https://127.0.0.1:$port"
for _ in $(seq 100); do
  curl -s --cacert "$work/ca.pem" -o /dev/null "$base/" 2>/dev/null && break || sleep 0.1
done

# Runs a command under /usr/bin/time; sets secs, rss_kib and cpu (user + system seconds).
measure() {
  local log=$1; shift
  /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$@" > "$log" 2>&1 ||
    { cat "$log" >&2; return 1; }
  local user sys
  read -r secs rss_kib user sys < "$work/time.txt"
  cpu=$(python3 -c "print($user + $sys)")
}
baseline=${ARDEN_BASELINE:-}
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "no arden tool at $baseline" >&2; exit 2; }

report() {  # name bytes arden_secs arden_rss curl_secs curl_rss
  python3 - "$@" <<'PY'
import sys
name, nbytes, a_s, a_m, c_s, c_m = sys.argv[1], int(sys.argv[2]), *map(float, sys.argv[3:])
a, c = nbytes / a_s / 1e6, nbytes / c_s / 1e6
print("%-12s arden fetch %8.1f MB/s  %7.1f MiB peak | curl %8.1f MB/s  %7.1f MiB peak | "
      "throughput ratio %.2f" % (name, a, a_m / 1024, c, c_m / 1024, a / c))
PY
}

# --- 1 GiB file
if has_part big; then
echo "== big file (${big_mib} MiB)"
big_bytes=$(stat -c %s "$work/www/big/game.pak")
rm -rf "$work/out"
measure "$work/arden-big.log" "$arden" fetch --manifest "$work/big.version_map.txt" \
  --mirror "$base/big/" --dest "$work/out/arden-big" --ca "$work/ca.pem" --quiet
a_secs=$secs a_rss=$rss_kib
measure "$work/curl-big.log" curl -sS --http2 --cacert "$work/ca.pem" \
  -o "$work/out/curl-big/game.pak" --create-dirs "$base/big/game.pak"
cmp "$work/www/big/game.pak" "$work/out/arden-big/game.pak"
report "1 GiB file" "$big_bytes" "$a_secs" "$a_rss" "$secs" "$rss_kib"
rm -rf "$work/out"
fi

# --- 2000 small files
if has_part small; then
echo "== 2000 small files, $runs alternating runs"
small_bytes=$(du -sb "$work/www/small" | cut -f1)
: > "$work/curl-small.cfg"
(cd "$work/www/small" && find . -type f | sed 's|^\./||') | while read -r f; do
  printf 'url = "%s/small/%s"\noutput = "%s/out/curl-small/%s"\n' "$base" "$f" "$work" "$f"
done >> "$work/curl-small.cfg"
arden_small() {  # [binary] [results file]
  local tool=${1:-$arden} out=${2:-$work/small-arden.txt}
  rm -rf "$work/out/arden-small"
  measure "$work/arden-small.log" "$tool" fetch --manifest "$work/small.version_map.txt" \
    --mirror "$base/small/" --dest "$work/out/arden-small" --ca "$work/ca.pem" --quiet
  diff -r "$work/www/small" "$work/out/arden-small" >/dev/null
  echo "$secs $rss_kib $cpu" >> "$out"
}
baseline_small() {
  [ -z "$baseline" ] || arden_small "$baseline" "$work/small-baseline.txt"
}
curl_small() {
  rm -rf "$work/out/curl-small"
  measure "$work/curl-small.log" curl -sS --http2 --cacert "$work/ca.pem" --parallel \
    --parallel-max 5 --create-dirs -K "$work/curl-small.cfg"
  local plain=$secs plain_rss=$rss_kib plain_cpu=$cpu
  # The same checks as arden's: a digest of every file it wrote.
  measure "$work/md5-small.log" sh -c "cd '$work/out/curl-small' && find . -type f -print0 | xargs -0 md5sum"
  echo "$plain $plain_rss $secs $plain_cpu $cpu" >> "$work/small-curl.txt"
}
: > "$work/small-arden.txt"
: > "$work/small-curl.txt"
: > "$work/small-baseline.txt"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for i in $(seq 1 "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then
    arden_small; baseline_small; curl_small
  else
    curl_small; baseline_small; arden_small
  fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
python3 - "$work/small-arden.txt" "$work/small-curl.txt" "$small_bytes" \
  "$work/small-baseline.txt" "$load_before" "$load_after" <<'PY'
import statistics, sys
rows = lambda path: [list(map(float, l.split())) for l in open(path) if l.strip()]
ours, theirs, base = rows(sys.argv[1]), rows(sys.argv[2]), rows(sys.argv[4])
mb = int(sys.argv[3]) / 1e6
a = [r[0] for r in ours]
c = [r[0] for r in theirs]
v = [r[0] + r[2] for r in theirs]
med = statistics.median
print(f"2000 files, {mb:.1f} MB; load average {sys.argv[5]} before, {sys.argv[6]} after")
print(f"arden fetch (verified):          median {med(a):.3f} s (spread {min(a):.3f}-{max(a):.3f})"
      f"  {mb / med(a):.1f} MB/s  peak {med([r[1] for r in ours]) / 1024:.1f} MiB"
      f"  CPU {med([r[2] for r in ours]):.3f} s")
if base:
    b = [r[0] for r in base]
    print(f"baseline arden fetch:            median {med(b):.3f} s (spread {min(b):.3f}-{max(b):.3f})"
          f"  {mb / med(b):.1f} MB/s  peak {med([r[1] for r in base]) / 1024:.1f} MiB"
          f"  CPU {med([r[2] for r in base]):.3f} s")
print(f"curl --parallel (plain):         median {med(c):.3f} s (spread {min(c):.3f}-{max(c):.3f})"
      f"  {mb / med(c):.1f} MB/s  peak {med([r[1] for r in theirs]) / 1024:.1f} MiB"
      f"  CPU {med([r[3] for r in theirs]):.3f} s")
print(f"curl --parallel + md5sum:        median {med(v):.3f} s (spread {min(v):.3f}-{max(v):.3f})"
      f"  CPU {med([r[3] + r[4] for r in theirs]):.3f} s")
per_run = sorted(y / x for x, y in zip(a, c))
print(f"throughput ratio arden/plain curl: {med(c) / med(a):.2f} "
      f"(per run {per_run[0]:.2f}-{per_run[-1]:.2f})  goal >= 1.00")
print(f"throughput ratio arden/verifying curl: {med(v) / med(a):.2f}")
if base:
    print(f"throughput ratio baseline/plain curl: {med(c) / med(b):.2f}")
PY
if [ "${ARDEN_BENCH_PERF:-0}" = 1 ]; then
  for tool in "$arden" $baseline; do
    echo "perf stat -r 5: $tool"
    perf stat -r 5 --pre "rm -rf '$work/out/arden-small'" -- \
      "$tool" fetch --manifest "$work/small.version_map.txt" --mirror "$base/small/" \
      --dest "$work/out/arden-small" --ca "$work/ca.pem" --quiet 2>&1 |
      grep -E "task-clock|elapsed|context-switches"
  done
fi
rm -rf "$work/out"
fi

# --- a release from a faulty mirror and a good one
has_part release || exit 0
echo "== ${release_mb} MB release, faulty mirror first"
mkdir -p "$work/proxy"
cat > "$work/proxy/routes.json" <<'JSON'
{"*": {"id": 1, "responses": [{"action": "cut", "cutAfter": 100000}, {"status": 500},
  {"action": "wrong"}, {"action": "cut", "cutAfter": 5000000}, {"status": 500},
  {"action": "pass"}, {"action": "close"}, {"action": "pass"}]}}
JSON
python3 "$root/tools/testservers/test_service.py" --cert "$work/server.pem" \
  --key "$work/server.key" --ca "$work/ca.pem" --routes "$work/proxy/routes.json" \
  --log "$work/proxy/requests.log" --port-file "$work/proxy/port" --upstream "$base" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/proxy/port" ] && break || sleep 0.1; done
proxy="https://127.0.0.1:$(cat "$work/proxy/port")"
release_bytes=$(du -sb "$work/www/release" | cut -f1)
measure "$work/arden-release.log" "$arden" fetch --manifest "$work/release.version_map.txt" \
  --mirror "$proxy/release/" --mirror "$base/release/" --dest "$work/out/release" \
  --ca "$work/ca.pem" --quiet
diff -r "$work/www/release" "$work/out/release" >/dev/null
echo "release of $release_bytes bytes installed and verified in ${secs} s" \
  "($(wc -l < "$work/proxy/requests.log") requests met the faulty mirror)"
