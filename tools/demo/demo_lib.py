"""Pieces of the demo: releases, servers, processes, the message bus, the screen, the report."""

import hashlib
import json
import os
import random
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import time

# Files the launcher itself keeps in the game folder besides the release's files.
LAUNCHER_WRITES = {"version_map.txt", "save"}


class Timeout(Exception):
    pass


def wait_for(condition, timeout, what, interval=0.25):
    """Polls condition until it returns something true; raises Timeout naming what."""
    deadline = time.time() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.time() > deadline:
            raise Timeout("timed out after %d s waiting for %s" % (timeout, what))
        time.sleep(interval)


def alive(pid):
    if not pid:
        return False
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[-1][:1] not in ("Z", "X")
    except OSError:
        return False


def md5(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def read_lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return [l.rstrip("\n") for l in f]
    except OSError:
        return []


def last_status(game_log):
    """The last pre-download status the game heard from the launcher, or None."""
    status = None
    for line in read_lines(game_log):
        m = re.match(r"answer 2527 status (-?\d+)$", line)
        if m:
            status = int(m.group(1))
    return status


def size_text(n):
    return "%.2f MiB" % (n / 1048576.0) if n >= 1048576 else "%.1f KiB" % (n / 1024.0)


# ---------------------------------------------------------------------- releases

def game_files(total):
    """Names and sizes of the generated data files, about total bytes in all."""
    shares = [("TORV_Data/globalgamemanagers", 6), ("TORV_Data/level0", 14),
              ("TORV_Data/level1", 14), ("TORV_Data/level2", 14),
              ("TORV_Data/resources.assets", 26), ("TORV_Data/Managed/Assembly-CSharp.dll", 8),
              ("TORV_Data/StreamingAssets/music.bank", 12)]
    unit = max(total // 100, 4096)
    return [(name, unit * share) for name, share in shares]


# What each release changes in the one before: files edited in place, files added.
EDITS = {
    1: {"edit": ["TORV_Data/level1", "TORV_Data/resources.assets",
                 "TORV_Data/Managed/Assembly-CSharp.dll"],
        "add": [("TORV_Data/StreamingAssets/voice_en.bank", 7)]},
    2: {"edit": ["TORV_Data/globalgamemanagers", "TORV_Data/level0", "TORV_Data/level2",
                 "TORV_Data/resources.assets", "TORV_Data/Managed/Assembly-CSharp.dll",
                 "TORV_Data/StreamingAssets/music.bank"],
        "add": [("TORV_Data/level3", 12)]},
}


def _edit(data, rng):
    """A few changed stretches and one inserted block, as a content update makes."""
    data = bytearray(data)
    for _ in range(6):
        at = rng.randrange(0, max(1, len(data) - 256))
        data[at:at + 128] = rng.randbytes(128)
    at = rng.randrange(0, len(data))
    data[at:at] = rng.randbytes(2048)
    return bytes(data)


def write_release(folder, game_exe, version, name, files, index):
    """Writes release number index (0 = v1) into folder; each release builds on the one before,
    which is generated again from the same seeds."""
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    contents = {}
    for n, (path, size) in enumerate(files):
        contents[path] = random.Random(1000 + n).randbytes(size)
    unit = files[0][1] // 6
    for step in range(1, index + 1):
        rng = random.Random(77 * step)
        for path in EDITS[step]["edit"]:
            contents[path] = _edit(contents[path], rng)
        for path, share in EDITS[step]["add"]:
            contents[path] = rng.randbytes(unit * share)
    contents["TORV_Data/version.txt"] = ("%s (%s)\n" % (name, version)).encode()
    for path, data in contents.items():
        target = os.path.join(folder, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
    shutil.copyfile(game_exe, os.path.join(folder, "TORV.exe"))
    os.chmod(os.path.join(folder, "TORV.exe"), 0o755)


def manifest_of(folder, skip_top=()):
    """{relative path: (md5, size)} of every file below folder."""
    out = {}
    if not os.path.isdir(folder):
        return out
    for base, dirs, names in os.walk(folder):
        rel_base = os.path.relpath(base, folder)
        if rel_base == ".":
            dirs[:] = [d for d in dirs if d not in skip_top]
            names = [n for n in names if n not in skip_top]
        for n in names:
            p = os.path.join(base, n)
            rel = os.path.normpath(os.path.join(rel_base, n)).replace(os.sep, "/")
            try:
                out[rel] = (md5(p), os.path.getsize(p))
            except OSError:
                pass
    return out


def covers(found, wanted):
    return all(found.get(k) == v for k, v in wanted.items())


# ---------------------------------------------------------------------- processes

class ProcessGroup:
    """Every process the demo starts, each in its own session so its children go with it."""

    def __init__(self, log_dir):
        self.log_dir = log_dir
        os.makedirs(log_dir, exist_ok=True)
        self.procs = []

    def start(self, name, argv, env=None, cwd=None, new_session=True, pass_fds=()):
        log = open(os.path.join(self.log_dir, name + ".log"), "ab")
        p = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             env=env, cwd=cwd, start_new_session=new_session, pass_fds=pass_fds)
        log.close()
        self.procs.append((name, p))
        return p

    def start_xvfb(self):
        if not shutil.which("Xvfb"):
            raise OSError("Xvfb is not installed (scripts/setup.sh installs it)")
        r, w = os.pipe()
        p = self.start("xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24",
                                "-nolisten", "tcp", "-noreset"], pass_fds=(w,))
        os.close(w)
        text = b""
        deadline = time.time() + 30
        while not text.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(r, 64)
            if not chunk:
                break
            text += chunk
        os.close(r)
        if not text.strip() or p.poll() is not None:
            raise OSError("Xvfb did not start")
        return ":" + text.decode().strip()

    def stop_all(self, grace=5.0):
        """Stops everything, newest first, in bounded time: TERM to the group, then KILL."""
        for name, p in reversed(self.procs):
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except (ProcessLookupError, PermissionError):
                pass
        deadline = time.time() + grace
        for name, p in reversed(self.procs):
            try:
                p.wait(timeout=max(0.1, deadline - time.time()))
            except subprocess.TimeoutExpired:
                pass
            try:
                os.killpg(p.pid, signal.SIGKILL)  # also whatever the group started
            except (ProcessLookupError, PermissionError):
                pass
            try:
                p.wait(timeout=2)
            except subprocess.TimeoutExpired:
                pass
        self.procs = []


# ---------------------------------------------------------------------- servers

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout):
    def up():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            return False
    wait_for(up, timeout, "a server on port %d" % port)


class Servers:
    """Local CA, nginx with the content and pre-download mirrors, and the test service."""

    def __init__(self, folder, procs, root):
        self.folder = folder
        self.procs = procs
        self.root = root
        self.ca_dir = os.path.join(folder, "ca")
        self.ca_path = os.path.join(self.ca_dir, "ca.pem")
        self.content_root = os.path.join(folder, "content")
        self.game_root = os.path.join(self.content_root, "game")
        self.launcher_root = os.path.join(self.content_root, "launcher")
        self.pre_root = os.path.join(folder, "predownload")
        self.nginx_dir = os.path.join(folder, "nginx")
        self.service_dir = os.path.join(folder, "service")
        self.routes = os.path.join(self.service_dir, "routes.json")
        self.service_log = os.path.join(self.service_dir, "requests.jsonl")
        self.tracking_token = "0123456789abcdef01234567"[:24]
        for d in (self.ca_dir, self.game_root, self.launcher_root, self.pre_root,
                  os.path.join(self.nginx_dir, "tmp"), self.service_dir):
            os.makedirs(d, exist_ok=True)

    def make_ca(self):
        d = self.ca_dir
        ext = os.path.join(d, "server.ext")
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        steps = [
            ["openssl", "req", "-x509"] + ec + ["-days", "2", "-subj", "/CN=Ardenvale Demo CA",
                                                "-keyout", d + "/ca.key", "-out", self.ca_path],
            ["openssl", "req", "-new"] + ec + ["-subj", "/CN=127.0.0.1", "-keyout",
                                               d + "/server.key", "-out", d + "/server.csr"],
            ["openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", self.ca_path, "-CAkey",
             d + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", ext, "-out",
             d + "/server.pem"],
        ]
        for argv in steps:
            r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               timeout=60)
            if r.returncode != 0:
                raise OSError("openssl %s failed: %s" % (argv[1], r.stdout))
        self.cert = d + "/server.pem"
        self.key = d + "/server.key"

    def nginx_conf(self):
        w = self.nginx_dir
        user = "user root root;\n" if os.geteuid() == 0 else ""

        def server(port, root, log):
            return ("  server {\n"
                    "    listen 127.0.0.1:%d ssl http2;\n"
                    "    ssl_certificate %s;\n    ssl_certificate_key %s;\n"
                    "    http2_max_concurrent_streams 256;\n"
                    "    access_log %s/%s demo;\n"
                    "    root %s;\n"
                    "    location / { }\n"
                    "  }\n" % (port, self.cert, self.key, w, log, root))
        return (user + "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                "pid %s/nginx.pid;\nerror_log %s/error.log warn;\n"
                "events { worker_connections 1024; }\n"
                "http {\n  default_type application/octet-stream;\n  sendfile on;\n"
                "  keepalive_requests 100000;\n"
                "  log_format demo '$request_uri $status $body_bytes_sent';\n"
                "  client_body_temp_path %s/tmp/body;\n  proxy_temp_path %s/tmp/proxy;\n"
                "  fastcgi_temp_path %s/tmp/fastcgi;\n  uwsgi_temp_path %s/tmp/uwsgi;\n"
                "  scgi_temp_path %s/tmp/scgi;\n" % (w, w, w, w, w, w, w) +
                server(self.content_port, self.content_root, "content-access.log") +
                server(self.pre_port, self.pre_root, "pre-access.log") + "}\n")

    def start(self):
        self.make_ca()
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        for attempt in range(3):
            self.content_port, self.pre_port = free_port(), free_port()
            conf = os.path.join(self.nginx_dir, "nginx.conf")
            with open(conf, "w") as f:
                f.write(self.nginx_conf())
            p = self.procs.start("nginx", [nginx, "-p", self.nginx_dir, "-c", conf, "-e",
                                           self.nginx_dir + "/error.log"])
            try:
                wait_port(self.content_port, 20)
                wait_port(self.pre_port, 20)
                break
            except Timeout:
                p.kill()
                p.wait()
                if attempt == 2:
                    raise OSError("nginx did not start: %s" %
                                  "\n".join(read_lines(self.nginx_dir + "/error.log")[-5:]))
        self.content_url = "https://127.0.0.1:%d/" % self.content_port
        self.pre_url = "https://127.0.0.1:%d/" % self.pre_port
        self.write_routes({})
        port_file = os.path.join(self.service_dir, "port")
        self.procs.start("test-service", [
            "python3", os.path.join(self.root, "tools", "testservers", "test_service.py"),
            "--cert", self.cert, "--key", self.key, "--routes", self.routes,
            "--log", self.service_log, "--port-file", port_file])
        port = int(wait_for(lambda: read_lines(port_file)[:1] and read_lines(port_file)[0], 30,
                            "the test service's port"))
        wait_port(port, 20)
        self.service_url = "https://127.0.0.1:%d/" % port

    def write_routes(self, routes):
        tmp = self.routes + ".tmp"
        with open(tmp, "w") as f:
            json.dump(routes, f)
        os.replace(tmp, self.routes)

    def set_gate(self, predownload):
        others = {"DlcAddr": [self.content_url + "launcher/"], "PatchOption": 2,
                  "PreDlcCheck": True}
        routes = {
            "/get/urls": {"responses": [{"json": {"DlcAddr": [self.content_url + "game/"],
                                                  "Others": json.dumps(others)}}]},
            "/pre_download": {"responses": [{"json": {}}]},
            "/track/json_track": {"responses": [{"json": {"code": 0}}]},
            "/v1/adjust": {"responses": [{"body": "OK"}]},
            "/ip": {"responses": [{"body": "127.0.0.1"}]},
        }
        if predownload:
            info = json.dumps({"CN_pc_addr": [self.pre_url]})
            routes["/pre_download"] = {"id": "offered",
                                       "responses": [{"json": {"info": [info]}}]}
        self.write_routes(routes)

    def launcher_config(self, ca_file):
        base = self.service_url.rstrip("/")
        return {"gate_urls": [self.service_url, self.service_url, self.service_url],
                "tracking_base": base, "tracking_token": self.tracking_token,
                "attribution_base": base, "ip_echo_url": self.service_url + "ip",
                "extra_ca_bundle": ca_file}

    def _access(self, name):
        out = []
        for line in read_lines(os.path.join(self.nginx_dir, name)):
            parts = line.split()
            if len(parts) == 3 and parts[2].isdigit():
                out.append((parts[0], int(parts[1]), int(parts[2])))
        return out

    def content_mark(self):
        return len(self._access("content-access.log"))

    def content_paths(self, since=0):
        return [p for p, status, _ in self._access("content-access.log")[since:]
                if status in (200, 206)]

    def content_bytes(self):
        return sum(b for _, _, b in self._access("content-access.log"))

    def pre_bytes(self):
        return sum(b for _, _, b in self._access("pre-access.log"))

    def served(self):
        """Bytes the content mirror and the pre-download mirror have sent so far."""
        return self.content_bytes(), self.pre_bytes()

    def requests(self):
        out = []
        for line in read_lines(self.service_log):
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
        return out

    def copy_logs(self, to):
        for src, name in ((self.service_log, "test-service-requests.jsonl"),
                          (os.path.join(self.nginx_dir, "content-access.log"),
                           "content-access.log"),
                          (os.path.join(self.nginx_dir, "pre-access.log"), "pre-access.log"),
                          (os.path.join(self.nginx_dir, "error.log"), "nginx-error.log")):
            if os.path.exists(src):
                shutil.copyfile(src, os.path.join(to, name))


# ---------------------------------------------------------------------- the message bus

BUS_NAME = re.compile(r"^(\d{1,9})\.(\d+)\.([A-Za-z0-9_-]*)\.([A-Za-z0-9_-]*)$")


class Bus:
    """The per-user message bus the launcher and the game share (see docs/game-link.md)."""

    def __init__(self, folder):
        self.folder = folder

    def windows(self, prop):
        found = []
        try:
            names = os.listdir(self.folder)
        except OSError:
            return found
        for n in names:
            m = BUS_NAME.match(n)
            if not m or m.group(4) != prop:
                continue
            path = os.path.join(self.folder, n)
            try:
                if not stat.S_ISSOCK(os.lstat(path).st_mode):
                    continue
            except OSError:
                continue
            pid = int(m.group(1))
            if alive(pid):
                found.append((pid, int(m.group(2)), path))
        return sorted(found)

    def launcher_pid(self):
        w = self.windows("_QEV_LAUNCHER_CN")
        return w[-1][0] if w else None

    def game_pid(self):
        w = self.windows("_QEV_GAME_CN")
        return w[-1][0] if w else None

    def send_launcher(self, message, wparam, lparam):
        datagram = b"ARDB" + struct.pack("<HHiIqq", 1, 0, message, 0, wparam, lparam)
        for _, _, path in self.windows("_QEV_LAUNCHER_CN"):
            with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
                try:
                    s.sendto(datagram, path)
                except OSError:
                    pass


# ---------------------------------------------------------------------- the screen

# The title each window of the launcher carries: its window class.
WINDOW_TITLES = {"main/skin.xml": "Launcher", "setup/skin.xml": "SetupPathForm",
                 "predlc/skin.xml": "PreDlcForm", "msgbox/skin.xml": "MsgBox",
                 "optionsbox/skin.xml": "OptionsBox", "setting/skin.xml": "SettingForm"}


class Screen:
    """Finds the launcher's windows on the X display, clicks the skin's controls, takes
    pictures."""

    def __init__(self, env, whole_screen, rects_tool, package):
        self.env = env
        self.whole_screen = whole_screen
        self.rects_tool = rects_tool
        self.package = package
        self.cache = {}

    def _x(self, argv, timeout=20):
        r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           env=self.env, timeout=timeout)
        return r.returncode, r.stdout

    def layout(self, layout, names=(), pages=()):
        key = (layout, tuple(names), tuple(pages))
        if key not in self.cache:
            argv = [self.rects_tool, self.package, layout]
            for p in pages:
                argv += ["--page", p]
            r = subprocess.run(argv + list(names) + ["__none__"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, timeout=60)
            if r.returncode != 0:
                raise OSError("demo_rects %s: %s" % (layout, r.stderr.strip()))
            self.cache[key] = json.loads(r.stdout)
        return self.cache[key]

    def visible_windows(self, pid, title):
        rc, out = self._x(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                           "--name", "^%s$" % title])
        wins = []
        for wid in out.split():
            rc, geo = self._x(["xdotool", "getwindowgeometry", "--shell", wid])
            if rc != 0:
                continue
            g = dict(line.split("=", 1) for line in geo.split() if "=" in line)
            try:
                wins.append((wid, int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])))
            except (KeyError, ValueError):
                pass
        return wins

    def find_window(self, layout, pid):
        """The topmost visible window of pid showing layout: (wid, x, y) of the layout's origin
        on screen, or None. Dialogs cover their owner and centre their panel in it."""
        if layout == "main":
            layout = "main/skin.xml"
        w, h = self.layout(layout)["window"]
        wins = self.visible_windows(pid, WINDOW_TITLES[layout])
        if not wins:
            return None
        wid, x, y, ww, hh = wins[-1]
        return wid, x + (ww - w) // 2, y + (hh - h) // 2

    def wait_window(self, layout, pid, timeout):
        return wait_for(lambda: self.find_window(layout, pid), timeout,
                        "the window %s on screen" % layout)

    def click(self, layout, name, pid, timeout, pages=()):
        wid, x, y = self.wait_window(layout, pid, timeout)
        rect = self.layout(layout, [name], pages)["controls"].get(name)
        if not rect:
            raise OSError("%s has no visible control %s" % (layout, name))
        cx, cy = x + rect[0] + rect[2] // 2, y + rect[1] + rect[3] // 2
        self._x(["xdotool", "mousemove", str(cx), str(cy)])
        self._x(["xdotool", "click", "1"])

    def screenshot(self, path, pid):
        target = "root"
        if not self.whole_screen:
            # On the user's own desktop only the launcher's window, or the game's, is taken.
            win = self.find_window("main", pid) if pid else None
            if win:
                target = win[0]
            else:
                rc, out = self._x(["xdotool", "search", "--onlyvisible", "--name",
                                   "^Ardenvale v"])
                if not out.split():
                    raise OSError("neither the launcher's nor the game's window is on screen")
                target = out.split()[-1]
        rc, _ = self._x(["import", "-window", target, path], timeout=60)
        if rc != 0 or not os.path.exists(path):
            raise OSError("cannot take a screenshot into %s" % path)


def is_blank(path):
    """True when the picture is one flat colour (nothing drawn)."""
    r = subprocess.run(["convert", path, "-colorspace", "Gray", "-format",
                        "%[fx:standard_deviation]", "info:"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=60)
    try:
        return float(r.stdout.strip()) < 0.01
    except ValueError:
        return True


def differs(a, b):
    """True when the two pictures differ in more than a handful of pixels."""
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "3%", a, b, "null:"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    if r.returncode == 2:
        return True  # different sizes
    try:
        return float(r.stderr.split()[0]) > 50
    except (ValueError, IndexError):
        return True


# ---------------------------------------------------------------------- the report

class Report:
    def __init__(self, folder):
        self.folder = folder
        self.steps = []
        self.figures = []
        self.notes = []
        self.current = None

    def begin(self, name, text):
        self.current = {"step": name, "what": text, "notes": [], "checks": [], "shots": [],
                        "figures": [], "seconds": None, "ok": None}
        self.steps.append(self.current)

    def end(self, seconds):
        self.current["seconds"] = round(seconds, 1)
        self.current["ok"] = all(ok for ok, _ in self.current["checks"])

    def _target(self):
        return self.current if self.current else None

    def note(self, text):
        print("   " + text, flush=True)
        (self.current["notes"] if self.current else self.notes).append(text)

    def check(self, ok, text):
        print("   [%s] %s" % ("ok" if ok else "FAILED", text), flush=True)
        if self.current:
            self.current["checks"].append((ok, text))
        else:
            self.notes.append(("ok: " if ok else "FAILED: ") + text)

    def figure(self, name, value):
        shown = size_text(value) if "bytes" in name else value
        print("   %s: %s" % (name, shown), flush=True)
        if self.current and self.current["seconds"] is None:
            self.current["figures"].append((name, value))
            self.figures.append(("%s, %s" % (self.current["step"], name), value))
        else:
            self.figures.append((name, value))

    def shot(self, name):
        if self.current:
            self.current["shots"].append(name)

    def fail(self, text):
        if self.current:
            self.current["ok"] = False
            self.current["notes"].append("FAILED: " + text)
        else:
            self.notes.append("FAILED: " + text)

    def write(self, ok):
        lines = ["# Ardenvale launcher demo", "",
                 "Result: **%s**" % ("the story is complete" if ok else "the story did not "
                                     "complete"), ""]
        lines += ["| step | what happened | time |", "|---|---|---|"]
        for s in self.steps:
            state = {True: "done", False: "FAILED", None: "stopped"}[s["ok"]]
            t = "%.1f s" % s["seconds"] if s["seconds"] is not None else "-"
            lines.append("| %s | %s (%s) | %s |" % (s["step"], s["what"], state, t))
        lines.append("")
        for s in self.steps:
            lines.append("## %s" % s["step"])
            for n in s["notes"]:
                lines.append("- %s" % n)
            for ok_, text in s["checks"]:
                lines.append("- %s %s" % ("checked:" if ok_ else "CHECK FAILED:", text))
            for name, value in s["figures"]:
                lines.append("- %s: %s" % (name, size_text(value) if "bytes" in name else value))
            for shot in s["shots"]:
                lines.append("- screenshot: [%s](%s)" % (shot, shot))
            lines.append("")
        lines.append("## Figures")
        for name, value in self.figures:
            lines.append("- %s: %s" % (name, size_text(value) if "bytes" in name else value))
        for n in self.notes:
            lines.append("- %s" % n)
        with open(os.path.join(self.folder, "report.md"), "w") as f:
            f.write("\n".join(lines) + "\n")
        with open(os.path.join(self.folder, "report.json"), "w") as f:
            json.dump({"ok": ok, "steps": self.steps, "figures": self.figures,
                       "notes": self.notes}, f, indent=1, default=str)
