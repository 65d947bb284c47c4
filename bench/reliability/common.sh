# Shared pieces of the reliability scripts: a throw-away CA, nginx content mirrors with an access
# log of every body sent, the test service as gate (and fault proxy), generated releases, and the
# checks that a game folder is exactly a release with nothing left beside it. Sourced, not run.

rel_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
arden=${ARDEN:-$rel_root/build/release/tools/arden/arden}
[ -x "$arden" ] || { echo "no arden tool at $arden (build it first, or set ARDEN)" >&2; exit 2; }
for tool in nginx openssl python3 curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/setup.sh)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/arden-reliability-XXXXXX)
rel_pids=()
rel_cleanup() {
  for p in "${rel_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${KEEP_WORK:-}" ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap rel_cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

make_ca() {
  (
    cd "$work"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=Arden Reliability CA" -keyout ca.key -out ca.pem 2>/dev/null
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile server.ext -out server.pem 2>/dev/null
  )
}

# start_nginx NAME ROOT [extra location lines] [main-context lines]: one nginx listening on two
# ports (two mirrors of the same tree); sets mirror1 and mirror2. Every answer is logged as
# "msec request_time body_bytes status uri" in $work/NAME/access.log. The named location @files
# serves the tree too, for extra lines that end in an internal redirect.
start_nginx() {
  local name=$1 docroot=$2 extra=${3:-} main=${4:-}
  local p1 p2 dir=$work/$1
  p1=$(free_port)
  p2=$(free_port)
  mkdir -p "$dir/tmp"
  cat > "$dir/nginx.conf" <<CONF
$main
user root root;
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 1024; }
http {
  default_type application/octet-stream;
  log_format bytes '\$msec \$request_time \$body_bytes_sent \$status \$uri';
  access_log $dir/access.log bytes;
  sendfile on;
  keepalive_requests 100000;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  server {
    listen 127.0.0.1:$p1 ssl http2;
    listen 127.0.0.1:$p2 ssl http2;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    http2_max_concurrent_streams 256;
    root $docroot;
    location / {
$extra
    }
    location @files {
    }
  }
}
CONF
  nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
  rel_pids+=($!)
  mirror1="https://127.0.0.1:$p1/"
  mirror2="https://127.0.0.1:$p2/"
  for _ in $(seq 100); do
    curl -s --cacert "$work/ca.pem" -o /dev/null "$mirror1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nginx $name did not start: $(cat "$dir/error.log")" >&2
  exit 1
}

# start_service NAME [UPSTREAM]: the test service with routes in $work/NAME/routes.json; sets
# service_url.
start_service() {
  local name=$1 upstream=${2:-}
  local dir=$work/$1
  mkdir -p "$dir"
  [ -f "$dir/routes.json" ] || echo '{}' > "$dir/routes.json"
  local args=(--cert "$work/server.pem" --key "$work/server.key" --ca "$work/ca.pem"
              --routes "$dir/routes.json" --log "$dir/requests.log" --port-file "$dir/port")
  [ -n "$upstream" ] && args+=(--upstream "${upstream%/}")
  python3 "$rel_root/tools/testservers/test_service.py" "${args[@]}" 2> "$dir/stderr.log" &
  rel_pids+=($!)
  for _ in $(seq 100); do [ -s "$dir/port" ] && break || sleep 0.1; done
  [ -s "$dir/port" ] || { echo "test service $name did not start" >&2; exit 1; }
  service_url="https://127.0.0.1:$(cat "$dir/port")/"
}

# set_routes NAME JSON: replaces the service's routes (read again on every request).
set_routes() {
  printf '%s\n' "$2" > "$work/$1/routes.json.tmp"
  mv "$work/$1/routes.json.tmp" "$work/$1/routes.json"
}

# gate_serves NAME URL...: the gate answers with these content servers.
gate_serves() {
  local name=$1; shift
  local list
  list=$(printf '"%s",' "$@")
  set_routes "$name" "{\"/get/urls\": {\"id\": \"$RANDOM$RANDOM\", \"responses\": [{\"json\": {\"DlcAddr\": [${list%,}]}}]}}"
}

# write_setting GATE_URL: setting.json naming the gate; sets setting.
write_setting() {
  setting=$work/setting.json
  printf '{"GateURLs": ["%s"]}\n' "$1" > "$setting"
}

# gen_release DIR SEED BIG_MB SMALL_COUNT [SMALL_MAX_BYTES]: TORV.exe, one large file, and small
# files below TORV_Data.
gen_release() {
  python3 - "$@" <<'PY'
import os, random, sys
d, seed, big_mb, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
small_max = int(sys.argv[5]) if len(sys.argv) > 5 else 200000
rng = random.Random(seed)
os.makedirs(os.path.join(d, "TORV_Data"), exist_ok=True)
with open(os.path.join(d, "TORV.exe"), "w") as f:
    f.write("#!/bin/sh\n# game %d\n" % seed)
if big_mb > 0:
    with open(os.path.join(d, "TORV_Data", "data.pak"), "wb") as f:
        f.write(rng.randbytes(big_mb * 1024 * 1024 + 12345))
for i in range(count):
    sub = os.path.join(d, "TORV_Data", "s%03d" % (i % 200))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "f%05d.bin" % i), "wb") as f:
        f.write(rng.randbytes(rng.randint(min(1000, small_max), small_max)))
PY
}

# edit_release FROM TO SEED: a copy with a few bytes changed in the large file and in every third
# small file, one small file removed and one added.
edit_release() {
  rm -rf "$2"
  cp -a "$1" "$2"
  python3 - "$2" "$3" <<'PY'
import os, random, sys
d, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
with open(os.path.join(d, "TORV.exe"), "w") as f:
    f.write("#!/bin/sh\n# game edited %d\n" % seed)
files = sorted(os.path.join(r, n) for r, _, ns in os.walk(os.path.join(d, "TORV_Data")) for n in ns)
for i, path in enumerate(files):
    if path.endswith("data.pak") or i % 3 == 0:
        with open(path, "r+b") as f:
            size = os.path.getsize(path)
            for _ in range(4):
                f.seek(rng.randrange(0, max(1, size - 64)))
                f.write(rng.randbytes(64))
os.remove([p for p in files if not p.endswith("data.pak")][-1])
with open(os.path.join(d, "TORV_Data", "added.bin"), "wb") as f:
    f.write(rng.randbytes(50000))
PY
}

# served_bytes NAME: total body bytes nginx NAME has sent so far.
served_bytes() {
  # %.0f: mawk's %d stops at 2^31 - 1.
  awk '{s += $3} END {printf "%.0f\n", s}' "$work/$1/access.log" 2>/dev/null || echo 0
}

# leftovers GAME HOME RELEASE [OLD]: prints every file that should not be there: in the game
# folder anything but the release's files, "version_map.txt" and the files of the release it was
# updated from (a file a new release drops is left in place), in the update folder anything.
leftovers() {
  python3 - "$@" <<'PY'
import os, sys
game, home, release = sys.argv[1:4]
old = sys.argv[4] if len(sys.argv) > 4 else None
def files(root):
    out = set()
    for r, _, ns in os.walk(root):
        for n in ns:
            out.add(os.path.relpath(os.path.join(r, n), root))
    return out
want = files(release) | {"version_map.txt"} | (files(old) if old else set())
for f in sorted(files(game) - want):
    print("game/" + f)
for f in sorted(files(os.path.join(home, "update"))):
    print("update/" + f)
PY
}

# same_tree GAME RELEASE: every release file is in the game folder with the same bytes.
same_tree() {
  python3 - "$1" "$2" <<'PY'
import filecmp, os, sys
game, release = sys.argv[1:3]
for r, _, ns in os.walk(release):
    for n in ns:
        rel = os.path.relpath(os.path.join(r, n), release)
        g = os.path.join(game, rel)
        if not os.path.isfile(g) or not filecmp.cmp(os.path.join(r, n), g, shallow=False):
            sys.exit(1)
PY
}
