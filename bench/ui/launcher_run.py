"""The real launcher.exe against local servers, for benchmarks: a published game, the demo's
servers (nginx over TLS with the test service as gate, loopback only), a private Xvfb, and the
install through the install window. Everything started here is stopped by close()."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "demo"))
import demo_lib as lib  # noqa: E402

GAME_VERSION = "10077_1_0"
BIG_FILE = "TORV_Data/resources.assets"
Timeout = lib.Timeout


def run(argv, **kw):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=600, **kw)
    if r.returncode != 0:
        raise OSError("%s failed (%d): %s" % (" ".join(argv[:3]), r.returncode, r.stdout[-2000:]))
    return r.stdout


def write_release(folder, mib):
    """A game release: a start script and one incompressible data file of mib MiB."""
    os.makedirs(os.path.join(folder, "TORV_Data"))
    with open(os.path.join(folder, "TORV.exe"), "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(folder, "TORV.exe"), 0o755)
    with open(os.path.join(folder, "TORV_Data", "version.txt"), "w") as f:
        f.write("benchmark release\n")
    chunk = os.urandom(16 << 20)
    with open(os.path.join(folder, BIG_FILE), "wb") as f:
        for n in range(mib // 16):
            f.write(chunk[n % 7:] + chunk[:n % 7])
        f.write(chunk[:(mib % 16) << 20])


class LauncherRun:
    def __init__(self, build, prefix):
        build = os.path.abspath(build)
        self.tools = {"arden": os.path.join(build, "tools", "arden", "arden"),
                      "launcher": os.path.join(build, "src", "shell", "launcher.exe"),
                      "rects": os.path.join(build, "tools", "demo", "demo_rects"),
                      "package": os.path.join(build, "resources", "resources.zip")}
        for path in self.tools.values():
            if not os.path.exists(path):
                raise OSError("%s is missing: build launcher.exe arden demo_rects "
                              "arden_skin_package" % path)
        for program in ("Xvfb", "xdotool", "curl", "openssl"):
            if not shutil.which(program):
                raise OSError("needs %s" % program)
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.procs = lib.ProcessGroup(os.path.join(self.work, "logs"))
        self.servers = None
        self.launcher = None
        self.display = None

    def serve(self, mib, activity=None):
        """Publishes a game of one mib MiB file; the gate's answer names activity as the
        launcher's activity page."""
        release = os.path.join(self.work, "release")
        write_release(release, mib)
        self.servers = lib.Servers(os.path.join(self.work, "servers"), self.procs, ROOT)
        self.servers.start()
        run([self.tools["arden"], "publish", "--release", release, "--version", GAME_VERSION,
             "--out", self.servers.game_root])
        shutil.rmtree(release)
        launcher_release = os.path.join(self.work, "launcher-release")
        os.makedirs(launcher_release)
        shutil.copy(self.tools["launcher"], launcher_release)
        run([self.tools["arden"], "publish", "--release", launcher_release, "--version", "1.0.0",
             "--out", self.servers.launcher_root, "--launcher"])
        shutil.rmtree(launcher_release)
        self.servers.set_gate(predownload=False)
        if activity:
            with open(self.servers.routes) as f:
                routes = json.load(f)
            answer = routes["/get/urls"]["responses"][0]["json"]
            others = json.loads(answer["Others"])
            others["ActivityAddr"] = activity
            answer["Others"] = json.dumps(others)
            self.servers.write_routes(routes)

    def big_file_url(self):
        return self.servers.content_url + "game/" + BIG_FILE

    def start(self, name, extra_env=None, settings=None):
        """Starts a fresh launcher (own folder and home) and waits for its main window;
        settings go into its save/setting.json."""
        if not self.display:
            self.display = self.procs.start_xvfb()
        base = os.path.join(self.work, name)
        self.folder = os.path.join(base, "Ardenvale Launcher")
        self.game = os.path.join(self.folder, "Ardenvale Game")
        os.makedirs(os.path.join(self.folder, "save"))
        shutil.copy(self.tools["launcher"], self.folder)
        shutil.copyfile(self.servers.ca_path, os.path.join(self.folder, "bench_ca.pem"))
        with open(os.path.join(self.folder, "launcher_config.json"), "w") as f:
            json.dump(self.servers.launcher_config("bench_ca.pem"), f)
        run([os.path.join(self.folder, "launcher.exe"), "make_version", "1.0.0"])
        if settings:
            with open(os.path.join(self.folder, "save", "setting.json"), "w") as f:
                json.dump(settings, f)
        home, runtime = os.path.join(base, "home"), os.path.join(base, "runtime")
        for d in (home, runtime):
            os.makedirs(d)
        os.chmod(runtime, 0o700)
        self.env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "LC_ALL", "TZ")}
        self.env.update({"HOME": home, "XDG_RUNTIME_DIR": runtime, "DISPLAY": self.display,
                         "XDG_CONFIG_HOME": home + "/.config",
                         "XDG_DATA_HOME": home + "/.local/share",
                         "XDG_CACHE_HOME": home + "/.cache", "NO_AT_BRIDGE": "1"})
        self.env.update(extra_env or {})
        self.launcher = self.procs.start(name, [os.path.join(self.folder, "launcher.exe")],
                                         env=self.env, cwd=self.folder)
        bus = lib.Bus(os.path.join(runtime, "ardenvale", "bus"))

        def window():
            if self.launcher.poll() is not None:
                log = lib.read_lines(os.path.join(self.work, "logs", name + ".log"))
                raise OSError("the launcher ended with %d:\n%s" % (self.launcher.returncode,
                                                                   "\n".join(log[-10:])))
            return bus.launcher_pid()
        self.pid = lib.wait_for(window, 60, "the launcher's main window")
        self.screen = lib.Screen(self.env, True, self.tools["rects"], self.tools["package"])
        _, x, y = self.screen.wait_window("main", self.pid, 60)
        w, h = self.screen.layout("main/skin.xml")["window"]
        return x, y, w, h

    def install(self):
        """Opens the install window from the button beside the install path and confirms the
        folder it proposes (retrying the click until the install page is up)."""
        setup = lambda: self.screen.find_window("setup/skin.xml", self.pid)
        last = [0.0]

        def opened():
            if setup():
                return True
            if time.time() - last[0] > 10:
                last[0] = time.time()
                self.screen.click("main/skin.xml", "btn_set_path", self.pid, 30,
                                  ["tab_assets=main/tab_asset_setup.xml"])
            return False
        lib.wait_for(opened, 90, "the install window")
        # Confirmed until the window goes: a click can land before it takes input.
        last[0] = 0.0

        def confirmed():
            if not setup():
                return True
            if time.time() - last[0] > 10:
                last[0] = time.time()
                self.screen.click("setup/skin.xml", "btn_ok", self.pid, 30)
            return False
        lib.wait_for(confirmed, 90, "the install window to close")

    def installed(self):
        return os.path.exists(os.path.join(self.game, "version_map.txt"))

    def stop_launcher(self):
        if self.launcher and self.launcher.poll() is None:
            self.launcher.terminate()
            try:
                self.launcher.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.launcher.kill()
                self.launcher.wait()
        self.launcher = None

    def log_tail(self, lines=15):
        out = []
        logs = os.path.join(self.work, "logs")
        for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
            if name.startswith("launcher") or name.startswith("run"):
                out += ["%s: %s" % (name, l) for l in lib.read_lines(os.path.join(logs, name))]
        if self.servers:
            out.append("the gate was asked: " +
                       ", ".join(r.get("path", "?") for r in self.servers.requests()))
        return out[-lines:]

    def close(self):
        self.stop_launcher()
        self.procs.stop_all()
        shutil.rmtree(self.work, ignore_errors=True)
