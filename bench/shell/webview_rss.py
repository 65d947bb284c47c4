#!/usr/bin/env python3
"""Memory of launcher.exe with its web view showing a page, on a private Xvfb.

    bench/shell/webview_rss.py [--build DIR] [--runs N] [--settle S]

The gate (the demo's test service over TLS, loopback only, started and stopped here) answers
with an activity address on a loopback HTTP server of this script that serves a small page with
a picture. Once the page was fetched and the launcher has idled for --settle seconds, the
launcher and every process it started (WebKitGTK's web and network processes) are measured:
RSS summed (pages shared between them counted in each) and PSS summed (shared pages split, so
the sum is what the group costs). The launcher alone is printed beside it.
"""

import argparse
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "demo"))
import demo_lib as lib  # noqa: E402  the demo's servers and process group

PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>Activity</title>
<style>body{margin:0;font:15px sans-serif;background:#182030;color:#e8e8f0}
h1{font-size:22px;margin:16px}p{margin:0 16px}.bar{height:120px;margin:16px;
background:linear-gradient(90deg,#3b6fd8,#d83b8f)}</style></head>
<body><h1>Season event</h1><div class="bar"></div>
<p>The autumn festival starts this week: new quests, a new map and rewards.</p></body></html>
"""


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--settle", type=float, default=5, help="idle seconds after the page came")
    return p.parse_args(argv)


class PageServer(http.server.ThreadingHTTPServer):
    def __init__(self):
        self.fetched = threading.Event()
        super().__init__(("127.0.0.1", 0), PageHandler)


class PageHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)
        if self.path.startswith("/activity"):
            self.server.fetched.set()

    def log_message(self, *args):
        pass


def memory_kb(pid):
    """(rss, pss) of one process in KiB, or None when it is gone."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            fields = dict((l.split()[0].rstrip(":"), l.split()[1]) for l in f
                          if l.split() and l.split()[0] in ("Rss:", "Pss:"))
        return int(fields["Rss"]), int(fields["Pss"])
    except (OSError, KeyError, ValueError):
        return None


def descendants(pid):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(name))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += children.get(p, [])
    return out


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def one_run(tools, servers, page_port, work, n, settle):
    folder = os.path.join(work, "launcher%d" % n)
    os.makedirs(os.path.join(folder, "save"))
    shutil.copy(tools["launcher"], folder)
    shutil.copyfile(servers.ca_path, os.path.join(folder, "bench_ca.pem"))
    with open(os.path.join(folder, "launcher_config.json"), "w") as f:
        json.dump(servers.launcher_config("bench_ca.pem"), f)
    home, runtime = os.path.join(work, "home%d" % n), os.path.join(work, "runtime%d" % n)
    for d in (home, runtime):
        os.makedirs(d)
    os.chmod(runtime, 0o700)
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "LC_ALL", "TZ")}
    env.update({"HOME": home, "XDG_RUNTIME_DIR": runtime, "DISPLAY": servers.display,
                "XDG_CONFIG_HOME": home + "/.config", "XDG_DATA_HOME": home + "/.local/share",
                "XDG_CACHE_HOME": home + "/.cache", "NO_AT_BRIDGE": "1"})
    servers.page.fetched.clear()
    launcher = servers.procs.start("launcher%d" % n, [os.path.join(folder, "launcher.exe")],
                                   env=env, cwd=folder)
    try:
        lib.wait_for(lambda: servers.page.fetched.is_set() or launcher.poll() is not None, 90,
                     "the activity page to be fetched", interval=0.1)
        if launcher.poll() is not None:
            raise OSError("the launcher ended with %d" % launcher.returncode)
        time.sleep(settle)
        group = []
        for pid in descendants(launcher.pid):
            m = memory_kb(pid)
            if m:
                group.append((pid, comm(pid), m[0], m[1]))
        return group
    finally:
        launcher.terminate()
        try:
            launcher.wait(timeout=10)
        except subprocess.TimeoutExpired:
            launcher.kill()
            launcher.wait()
        # The web runtime's helpers end with their parent; any left over would skew the next run.
        time.sleep(1)


def main(argv):
    args = parse_args(argv)
    build = os.path.abspath(args.build)
    tools = {"launcher": os.path.join(build, "src", "shell", "launcher.exe")}
    if not os.path.exists(tools["launcher"]):
        print("%s is missing: build launcher.exe" % tools["launcher"], file=sys.stderr)
        return 2
    for program in ("Xvfb", "nginx", "openssl"):
        if not shutil.which(program) and not os.path.exists("/usr/sbin/" + program):
            print("needs %s" % program, file=sys.stderr)
            return 2
    work = tempfile.mkdtemp(prefix="ardenvale-webview-")
    procs = lib.ProcessGroup(os.path.join(work, "logs"))
    page = PageServer()
    servers_started = None
    threading.Thread(target=page.serve_forever, daemon=True).start()
    try:
        servers = lib.Servers(os.path.join(work, "servers"), procs, ROOT)
        servers.start()
        servers_started = servers
        servers.set_gate(predownload=False)
        # The gate's answer names the activity page; the launcher appends "&lang=<code>".
        routes = json.load(open(servers.routes))
        others = json.loads(routes["/get/urls"]["responses"][0]["json"]["Others"])
        others["ActivityAddr"] = "http://127.0.0.1:%d/activity?id=1" % page.server_address[1]
        routes["/get/urls"]["responses"][0]["json"]["Others"] = json.dumps(others)
        servers.write_routes(routes)
        servers.display = procs.start_xvfb()
        servers.page = page
        servers.procs = procs
        rows = []
        print("%-4s %12s %12s %12s  %s" % ("run", "launcher_mb", "group_rss_mb", "group_pss_mb",
                                           "processes"))
        for n in range(1, args.runs + 1):
            group = one_run(tools, servers, page.server_address[1], work, n, args.settle)
            own = group[0][2] / 1024
            rss = sum(g[2] for g in group) / 1024
            pss = sum(g[3] for g in group) / 1024
            names = ", ".join("%s %.1f/%.1f" % (g[1], g[2] / 1024, g[3] / 1024) for g in group)
            print("%-4d %12.1f %12.1f %12.1f  %s (RSS/PSS MB)" % (n, own, rss, pss, names),
                  flush=True)
            rows.append((own, rss, pss))
        for i, name in enumerate(("launcher RSS", "group RSS", "group PSS")):
            v = sorted(r[i] for r in rows)
            m = v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2
            print("%-12s median %7.1f MB (%.1f-%.1f)" % (name, m, v[0], v[-1]))
        return 0
    except (OSError, lib.Timeout, subprocess.SubprocessError) as e:
        print("webview_rss: %s" % e, file=sys.stderr)
        if servers_started:
            print("  the gate was asked: %s" % ", ".join(
                r.get("path", "?") for r in servers_started.requests()), file=sys.stderr)
        for name in sorted(os.listdir(os.path.join(work, "logs"))):
            if name.startswith("launcher"):
                for line in lib.read_lines(os.path.join(work, "logs", name))[-10:]:
                    print("  %s: %s" % (name, line), file=sys.stderr)
        return 1
    finally:
        page.shutdown()
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
