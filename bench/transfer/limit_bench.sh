#!/usr/bin/env bash
# The speed limit as a player meets it: five files fetched at once with `arden fetch --limit`,
# from a local nginx over HTTP/2 (TLS) and over HTTP/1.1 (plain), while every file's size is
# sampled once a second. Prints, per protocol, the total rate of every 10 s window beside the
# limit, the overall rate, and how far each file had come at each window's end (a file stuck at
# 0 while others move means the limit is not shared fairly).
#
# usage: bench/transfer/limit_bench.sh [path/to/arden] [limit KiB/s] [file MiB]
# Not part of the test command: it runs for about 2 x (5 x file MiB x 1024 / limit) seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
arden=${1:-$root/build/release/tools/arden/arden}
limit=${2:-4096}
file_mib=${3:-16}
[ -x "$arden" ] || { echo "no arden tool at $arden (build it first)" >&2; exit 2; }
for tool in nginx curl openssl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/setup.sh)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/arden-limit-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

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

mkdir -p "$work/www"
for i in 0 1 2 3 4; do
  head -c $((file_mib * 1024 * 1024)) /dev/urandom > "$work/www/f$i.bin"
done
"$arden" manifest make "$work/www" --version 1_0_0 --out "$work/version_map.txt" >/dev/null

tls_port=$(free_port)
plain_port=$(free_port)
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
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$tls_port ssl http2;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    root $work/www;
  }
  server {
    listen 127.0.0.1:$plain_port;
    root $work/www;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
pids+=($!)
for _ in $(seq 100); do
  curl -s --cacert "$work/ca.pem" -o /dev/null "https://127.0.0.1:$tls_port/" 2>/dev/null && break
  sleep 0.1
done

run() {  # name mirror
  local name=$1 mirror=$2 dest="$work/dest-$1" samples="$work/samples-$1.txt"
  rm -rf "$dest"
  "$arden" fetch --manifest "$work/version_map.txt" --mirror "$mirror" --dest "$dest" \
    --ca "$work/ca.pem" --limit "$limit" --range-size $((file_mib * 1024 * 1024)) --quiet \
    > "$work/fetch-$name.log" 2>&1 &
  local pid=$!
  : > "$samples"
  local t0
  t0=$(date +%s.%N)
  while kill -0 "$pid" 2>/dev/null; do
    local line
    line="$(date +%s.%N)"
    for i in 0 1 2 3 4; do line+=" $(stat -c %s "$dest/f$i.bin" 2>/dev/null || echo 0)"; done
    echo "$line" >> "$samples"
    sleep 1
  done
  wait "$pid" || { cat "$work/fetch-$name.log" >&2; return 1; }
  python3 - "$name" "$limit" "$t0" "$samples" "$work/fetch-$name.log" <<'PY'
import sys
name, limit, t0, samples, log = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5]
rate = limit * 1024
rows = [list(map(float, l.split())) for l in open(samples) if l.strip()]
print("== %s, limit %d KiB/s (%.2f MB/s)" % (name, limit, rate / 1e6))
last = None
for r in rows:
    t = r[0] - t0
    if last is None or t - last[0] + t0 >= 10:
        if last is not None:
            got = sum(r[1:]) - sum(last[1:])
            secs = r[0] - last[0]
            print("  %5.1f-%5.1f s  %6.2f MB/s  (%+5.1f %% of the limit)  files: %s" % (
                last[0] - t0, t, got / secs / 1e6, (got / secs / rate - 1) * 100,
                " ".join("%.1f" % (x / 1048576) for x in r[1:])))
        last = r
summary = [l for l in open(log) if l.startswith("files=")]
if summary:
    f = dict(kv.split("=") for kv in summary[-1].split())
    total = int(f["bytes"])
    print("  overall %.2f MB/s (%+.1f %% of the limit), %s" % (
        total / float(f["seconds"]) / 1e6, (total / float(f["seconds"]) / rate - 1) * 100,
        summary[-1].strip()))
PY
}

run http2 "https://127.0.0.1:$tls_port/"
run http1.1 "http://127.0.0.1:$plain_port/"
