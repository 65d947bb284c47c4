#!/usr/bin/env python3
"""Memory of launcher.exe with its web view showing a page, on a private Xvfb.

    bench/shell/webview_rss.py [--build DIR] [--runs N] [--settle S]

A small game is published on local servers (the demo's nginx over TLS with the test service as
gate, loopback only, started and stopped here) and installed through the install window; the
gate's answer names an activity page on a loopback HTTP server of this script, which the
launcher shows once the game is there. When the page was fetched and --settle seconds passed, the
launcher and every process it started (WebKitGTK's web and network processes) are measured:
RSS summed (pages shared between them counted in each), PSS summed (shared pages split among
the processes mapping them) and private memory summed (pages no other process maps). PSS and
private memory also fall when unrelated programs map the same libraries, so they are taken on an
otherwise quiet machine. The launcher alone is printed beside it.
"""

import argparse
import http.server
import os
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench", "ui"))
import launcher_run  # noqa: E402  the launcher against local servers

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
    """(rss, pss, private) of one process in KiB, or None when it is gone."""
    wanted = ("Rss:", "Pss:", "Private_Clean:", "Private_Dirty:")
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            fields = dict((l.split()[0].rstrip(":"), int(l.split()[1])) for l in f
                          if l.split() and l.split()[0] in wanted)
        return (fields["Rss"], fields["Pss"],
                fields["Private_Clean"] + fields["Private_Dirty"])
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


def one_run(bench, page, n, settle):
    page.fetched.clear()
    # The idle launcher loads the page on its first idle tick once the game is installed.
    # One data folder for all runs, as on a user's machine: the first run writes the launcher's
    # fonts there, the later ones find them.
    bench.start("launcher%d" % n,
                extra_env={"XDG_DATA_HOME": os.path.join(bench.work, "data")})
    try:
        bench.install()
        launcher_run.lib.wait_for(lambda: page.fetched.is_set(), 120,
                                  "the activity page to be fetched", interval=0.1)
        time.sleep(settle)
        group = []
        for pid in descendants(bench.launcher.pid):
            m = memory_kb(pid)
            if m:
                group.append((pid, comm(pid)) + m)
        return group
    finally:
        bench.stop_launcher()
        # The web runtime's helpers end with their parent; any left over would skew the next run.
        time.sleep(1)


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2


def main(argv):
    args = parse_args(argv)
    page = PageServer()
    threading.Thread(target=page.serve_forever, daemon=True).start()
    bench = None
    try:
        bench = launcher_run.LauncherRun(args.build, "ardenvale-webview-")
        # The gate's answer names the page; the launcher appends "&lang=<code>" and shows it once
        # the game is installed.
        bench.serve(1, activity="http://127.0.0.1:%d/activity?id=1" % page.server_address[1])
        rows = []
        print("%-4s %12s %12s %12s %12s  %s" % ("run", "launcher_mb", "group_rss_mb",
                                                "group_pss_mb", "group_priv_mb",
                                                "processes (RSS/PSS/private MB)"))
        for n in range(1, args.runs + 1):
            group = one_run(bench, page, n, args.settle)
            row = (group[0][2] / 1024, sum(g[2] for g in group) / 1024,
                   sum(g[3] for g in group) / 1024, sum(g[4] for g in group) / 1024)
            names = ", ".join("%s %.1f/%.1f/%.1f" % (g[1], g[2] / 1024, g[3] / 1024, g[4] / 1024)
                              for g in group)
            print("%-4d %12.1f %12.1f %12.1f %12.1f  %s" % ((n,) + row + (names,)), flush=True)
            rows.append(row)
        for i, name in enumerate(("launcher RSS", "group RSS", "group PSS", "group private")):
            v = [r[i] for r in rows]
            print("%-12s median %7.1f MB (%.1f-%.1f)" % (name, median(v), min(v), max(v)))
        return 0
    except (OSError, launcher_run.Timeout, subprocess.SubprocessError) as e:
        print("webview_rss: %s" % e, file=sys.stderr)
        if bench:
            for line in bench.log_tail():
                print("  " + line, file=sys.stderr)
        return 1
    finally:
        page.shutdown()
        if bench:
            bench.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
