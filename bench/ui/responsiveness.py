#!/usr/bin/env python3
"""How long input waits while the launcher installs a large game at full speed.

    bench/ui/responsiveness.py [--build DIR] [--mib N] [--timeout S] [--idle S]

The real launcher.exe runs on a private Xvfb against local nginx over TLS (loopback only,
started and stopped here) and installs a release holding one file of N MiB (1024 by default).
Meanwhile the pointer is moved over its window every 40 ms through XTest (xdotool), first while
it idles, then while it downloads. The launcher logs, for each pointer event, the X server's event
time to the start of the toolkit's handler (ARDEN_INPUT_LATENCY_LOG). Prints the median, p99 and
max of that wait beside the goal of 50 ms, and the download's speed beside curl's for the same
file from the same server.
"""

import argparse
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_run  # noqa: E402

GOAL_MS = 50


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.path.join(launcher_run.ROOT, "build", "release"))
    p.add_argument("--mib", type=int, default=1024)
    p.add_argument("--timeout", type=float, default=600, help="bound of the download, s")
    p.add_argument("--idle", type=float, default=5, help="seconds of input before the install")
    return p.parse_args(argv)


def percentile(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(q * (len(v) - 1))))]


class Pointer(threading.Thread):
    """Moves the pointer between spots of the window every 40 ms until stopped."""

    def __init__(self, env, spots):
        super().__init__(daemon=True)
        self.env = env
        self.spots = spots
        self.stop = threading.Event()

    def run(self):
        n = 0
        while not self.stop.is_set():
            argv = ["xdotool"]
            for _ in range(25):  # one second per process
                x, y = self.spots[n % len(self.spots)]
                n += 1
                argv += ["mousemove", str(x), str(y), "sleep", "0.04"]
            subprocess.run(argv, env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)


def log_lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except OSError:
        return []


def samples(lines):
    out = []
    for line in lines:
        parts = line.split()
        if len(parts) == 3:
            out.append((int(parts[1]), float(parts[2])))
    return out


def summary(name, got):
    if not got:
        print("%-9s no input reached the window" % name)
        return
    waits = [w for w, _ in got]
    handled = [w + h for w, h in got]
    print("%-9s %5d events  wait median %5.1f ms  p99 %5.1f ms  max %5.1f ms   goal < %d ms\n"
          "%-9s               to the handler's end: median %.1f ms, p99 %.1f ms, max %.1f ms" % (
              name, len(got), percentile(waits, 0.5), percentile(waits, 0.99), max(waits),
              GOAL_MS, "", percentile(handled, 0.5), percentile(handled, 0.99), max(handled)))


def written(folder):
    total = 0
    for base, _, names in os.walk(folder):
        for n in names:
            try:
                total += os.path.getsize(os.path.join(base, n))
            except OSError:
                pass
    return total


def main(argv):
    args = parse_args(argv)
    pointer = None
    bench = None
    try:
        bench = launcher_run.LauncherRun(args.build, "ardenvale-responsive-")
        print("publishing a game of one %d MiB file ..." % args.mib, flush=True)
        bench.serve(args.mib)
        size = args.mib << 20

        # curl's speed for the same file from the same server, written to disk as well.
        ref = os.path.join(bench.work, "curl.bin")
        got, seconds = launcher_run.run(
            ["curl", "-sS", "--http2", "--cacert", bench.servers.ca_path, "-o", ref, "-w",
             "%{size_download} %{time_total}", bench.big_file_url()]).split()
        os.remove(ref)
        curl_speed = int(got) / float(seconds) / 1e6

        latency_log = os.path.join(bench.work, "latency.txt")
        x, y, w, h = bench.start("launcher", {"ARDEN_INPUT_LATENCY_LOG": latency_log})
        spots = [(x + w * i // 7, y + h * j // 5) for j in range(1, 5) for i in range(1, 7)]
        pointer = Pointer(bench.env, spots[::2] + spots[1::2])
        pointer.start()
        time.sleep(args.idle)
        idle = len(log_lines(latency_log))

        bench.install()
        target = os.path.join(bench.game, launcher_run.BIG_FILE)
        launcher_run.lib.wait_for(lambda: written(bench.game) > 0, 120, "the download to start",
                                  interval=0.02)
        started = time.time()
        begin = len(log_lines(latency_log))
        launcher_run.lib.wait_for(
            lambda: os.path.exists(target) and os.path.getsize(target) == size, args.timeout,
            "the game file to be complete", interval=0.05)
        seconds = time.time() - started
        end = len(log_lines(latency_log))
        launcher_run.lib.wait_for(bench.installed, 120, "the install to finish")
        pointer.stop.set()
        pointer.join(timeout=30)

        lines = log_lines(latency_log)
        print("\nlauncher.exe, pointer moved over its window every 40 ms; wait = X event time to "
              "the start of the toolkit's handler")
        summary("idle", samples(lines[:idle]))
        summary("download", samples(lines[begin:end]))
        print("download  %d MiB in %.1f s = %.1f MB/s (curl, same file and server, to disk: "
              "%.1f MB/s)" % (args.mib, seconds, size / seconds / 1e6, curl_speed))
        return 0
    except (OSError, launcher_run.Timeout, subprocess.SubprocessError) as e:
        print("responsiveness: %s" % e, file=sys.stderr)
        if bench:
            for line in bench.log_tail():
                print("  " + line, file=sys.stderr)
        return 1
    finally:
        if pointer:
            pointer.stop.set()
        if bench:
            bench.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
