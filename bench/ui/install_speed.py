#!/usr/bin/env python3
"""The real launcher's install through its window against `arden fetch` of the same file.

    bench/ui/install_speed.py [--build DIR] [--mib N] [--runs N]

A game of one N MiB file (512 by default) is published on local nginx over TLS with the test
service as gate (loopback only, started and stopped here). In each run, in alternating order, a
fresh launcher.exe on a private Xvfb installs it through the install window (timed from the
install window's closing to the game's manifest in place: gate, manifest, download, apply, final
check), and `arden fetch` (the transfer engine alone, MD5 checks on) fetches the same manifest from
the same server into a fresh folder. Prints the medians and the ratio beside the goal of 0.9x.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_run  # noqa: E402

GOAL = 0.9


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.path.join(launcher_run.ROOT, "build", "release"))
    p.add_argument("--mib", type=int, default=512)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--timeout", type=float, default=600, help="bound of one install, s")
    return p.parse_args(argv)


def run_window(bench, n, timeout):
    bench.start("launcher%d" % n)
    bench.install()
    started = time.time()
    launcher_run.lib.wait_for(bench.installed, timeout, "the install to finish", interval=0.02)
    seconds = time.time() - started
    bench.stop_launcher()
    shutil.rmtree(os.path.dirname(bench.folder), ignore_errors=True)
    return seconds


def run_fetch(bench, n):
    dest = os.path.join(bench.work, "fetched%d" % n)
    game = bench.servers.content_url + "game/"
    started = time.time()
    launcher_run.run([bench.tools["arden"], "fetch", "--manifest", game + "version_map.txt",
                      "--mirror", game, "--dest", dest, "--ca", bench.servers.ca_path,
                      "--quiet"])
    seconds = time.time() - started
    shutil.rmtree(dest, ignore_errors=True)
    return seconds


def main(argv):
    args = parse_args(argv)
    bench = None
    try:
        bench = launcher_run.LauncherRun(args.build, "ardenvale-install-")
        print("publishing a game of one %d MiB file ..." % args.mib, flush=True)
        bench.serve(args.mib)
        size = args.mib << 20
        times = {"window": [], "fetch": []}
        for n in range(args.runs):
            order = ["window", "fetch"] if n % 2 == 0 else ["fetch", "window"]
            line = "run %d:" % (n + 1)
            for client in order:
                subprocess.run(["sync"])
                t = run_window(bench, n, args.timeout) if client == "window" else \
                    run_fetch(bench, n)
                times[client].append(t)
                line += " %s %.2f s" % (client, t)
            print(line, flush=True)
        window = statistics.median(times["window"])
        fetch = statistics.median(times["fetch"])
        load = open("/proc/loadavg").read().split()[:3]
        print("== medians of %d runs, %d bytes (load: %s)" % (args.runs, size, " ".join(load)))
        print("  launcher window install %.2f s  %.1f MB/s" % (window, size / window / 1e6))
        print("  arden fetch             %.2f s  %.1f MB/s" % (fetch, size / fetch / 1e6))
        print("  window vs fetch: %.2fx (goal >= %.1fx)" % (fetch / window, GOAL))
        return 0
    except (OSError, launcher_run.Timeout, subprocess.SubprocessError) as e:
        print("install_speed: %s" % e, file=sys.stderr)
        if bench:
            for line in bench.log_tail():
                print("  " + line, file=sys.stderr)
        return 1
    finally:
        if bench:
            bench.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
