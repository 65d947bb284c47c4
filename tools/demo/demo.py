#!/usr/bin/env python3
"""The launcher's demo: publishes three releases of the demo game and a launcher update, serves
them from local nginx over TLS with the test service as gate, pre-download discovery, tracking,
attribution and IP echo, and runs the real launcher against them in a fresh home folder.

On the user's display the user clicks through the story (the demo says what to click and waits);
without a display, or with --auto, it runs under Xvfb and clicks through the story itself. Either
way it writes a screenshot of each step and a report into the folder it names at the end.

--check turns the run into the end-to-end test: after each step the game folder is compared with
the release's manifest, the telemetry the test service received is checked, and every screenshot
must be neither blank nor equal to the one before. --dry leaves the launcher out and installs with
`arden update` instead (publishing and serving only).
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import demo_lib as lib  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))

STEPS = [
    ("build", "install what is missing and build the launcher, arden, the demo game and the skin"),
    ("releases", "make game releases v1, v2 (some files changed) and v3 (more changed), "
                 "and launcher 1.0.0 and 1.0.1"),
    ("serve", "make a local CA; publish v1 and launcher 1.0.0; start nginx (content mirror, "
              "pre-download mirror) and the test service (gate, pre-download discovery, "
              "tracking, attribution, IP echo)"),
    ("launch", "start the real launcher in a fresh home folder: the install page"),
    ("install", "open the install window, confirm the folder, install v1"),
    ("play", "start the game from the launcher"),
    ("patch", "publish v2 with patches from v1: the launcher finds it, patches the game and "
              "starts it again"),
    ("predownload", "offer v3 on the pre-download mirror: pre-download it while the game runs"),
    ("takeover", "publish v3: the update takes the pre-downloaded files over"),
    ("selfupdate", "publish launcher 1.0.1: the launcher updates itself and restarts"),
]

GAME = [("v1", "10077_1_0"), ("v2", "10077_2_0"), ("v3", "10077_3_0")]
LAUNCHER = [("1.0.0", b""), ("1.0.1", b"\nArdenvale launcher 1.0.1 (demo update)\n")]

# Bus messages the demo sends to the launcher's window, as its tray icon does.
MSG_SHOW = 2026
SHOW_AND_CHECK = 2


def parse_args(argv):
    p = argparse.ArgumentParser(description="Runs the Ardenvale launcher's whole story locally.")
    p.add_argument("--out", help="folder for screenshots, the report and logs (default: a new "
                                 "folder under /tmp)")
    p.add_argument("--steps", action="store_true", help="list the steps and exit")
    p.add_argument("--keep", action="store_true",
                   help="leave the servers and the launcher running until Enter or Ctrl+C")
    p.add_argument("--check", action="store_true",
                   help="check each step (manifests, telemetry, screenshots); exit 1 on failure")
    p.add_argument("--dry", action="store_true",
                   help="no launcher: install and update with `arden update`")
    p.add_argument("--auto", action="store_true",
                   help="click through the story even on the user's display")
    p.add_argument("--xvfb", action="store_true", help="run under Xvfb even with a display")
    p.add_argument("--no-build", action="store_true", help="use the build as it is")
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build", "release"))
    p.add_argument("--timeout", type=float, default=240.0,
                   help="seconds each step may wait for the launcher (default 240)")
    p.add_argument("--size-mb", type=float, default=4.0,
                   help="size of each game release in MiB (default 4)")
    return p.parse_args(argv)


class StepFailed(Exception):
    pass


class Demo:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build_dir)
        self.work = tempfile.mkdtemp(prefix="ardenvale-demo-")
        self.out = (os.path.abspath(args.out) if args.out else
                    tempfile.mkdtemp(prefix="ardenvale-demo-results-"))
        os.makedirs(self.out, exist_ok=True)
        self.procs = lib.ProcessGroup(os.path.join(self.work, "logs"))
        self.report = lib.Report(self.out)
        self.failures = []
        self.shots = []
        self.display = None
        self.auto = True
        self.launcher_pid = None
        self.releases = {}
        self.manifests = {}
        self.servers = None

    # ------------------------------------------------------------------ helpers

    def tool(self, *parts):
        return os.path.join(self.build, *parts)

    def check(self, ok, what):
        """Records a check of --check; without it a failed check is only reported."""
        self.report.check(ok, what)
        if not ok:
            self.failures.append(what)
            if self.args.check:
                raise StepFailed(what)

    def run(self, argv, **kw):
        log = os.path.join(self.work, "logs", "commands.log")
        os.makedirs(os.path.dirname(log), exist_ok=True)
        with open(log, "a") as f:
            f.write("$ " + " ".join(argv) + "\n")
            f.flush()
            r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               **kw)
            f.write(r.stdout)
        if r.returncode != 0:
            raise StepFailed("%s failed (%d):\n%s" % (" ".join(argv[:3]), r.returncode,
                                                       r.stdout[-3000:]))
        return r.stdout

    # ------------------------------------------------------------------ steps

    def step_build(self):
        if self.args.no_build:
            self.report.note("build skipped (--no-build)")
        else:
            subprocess.run(["bash", os.path.join(ROOT, "scripts", "setup.sh")], check=True)
            cache = []
            if shutil.which("ccache"):
                cache = ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache",
                         "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
            subprocess.run(["cmake", "-S", ROOT, "-B", self.build, "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=RelWithDebInfo"] + cache,
                           check=True, stdout=subprocess.DEVNULL)
            targets = ["arden", "demo_game", "demo_rects", "arden_skin_package"]
            if not self.args.dry:
                targets.append("launcher.exe")
            subprocess.run(["cmake", "--build", self.build, "-j", str(os.cpu_count() or 2),
                            "--target"] + targets, check=True)
        needed = [self.tool("tools", "arden", "arden"), self.tool("tools", "demo_game", "TORV.exe")]
        if not self.args.dry:
            needed += [self.tool("src", "shell", "launcher.exe"),
                       self.tool("tools", "demo", "demo_rects"),
                       self.tool("resources", "resources.zip")]
        for path in needed:
            if not os.access(path, os.X_OK if not path.endswith(".zip") else os.R_OK):
                raise StepFailed("%s is missing: build it first (or leave out --no-build)" % path)

    def step_releases(self):
        rel = os.path.join(self.work, "releases")
        game_exe = self.tool("tools", "demo_game", "TORV.exe")
        total = int(self.args.size_mb * 1048576)
        files = lib.game_files(total)
        for n, (name, version) in enumerate(GAME):
            folder = os.path.join(rel, name)
            lib.write_release(folder, game_exe, version, name, files, n)
            self.releases[name] = folder
            self.manifests[name] = lib.manifest_of(folder)
            size = sum(e[1] for e in self.manifests[name].values())
            self.report.note("game %s (%s): %d files, %s" % (name, version,
                                                             len(self.manifests[name]),
                                                             lib.size_text(size)))
        if not self.args.dry:
            for version, tail in LAUNCHER:
                folder = os.path.join(rel, "launcher-" + version)
                os.makedirs(folder, exist_ok=True)
                target = os.path.join(folder, "launcher.exe")
                shutil.copyfile(self.tool("src", "shell", "launcher.exe"), target)
                with open(target, "ab") as f:
                    f.write(tail)
                os.chmod(target, 0o755)
                self.releases["launcher-" + version] = folder

    def publish(self, name, out, previous=None, launcher=False):
        version = dict(GAME).get(name) or name.split("-", 1)[1]
        argv = [self.tool("tools", "arden", "arden"), "publish", "--release", self.releases[name],
                "--version", version, "--out", out]
        if previous:
            prev_version = dict(GAME).get(previous) or previous.split("-", 1)[1]
            argv += ["--previous", "%s:%s" % (self.releases[previous], prev_version)]
        if launcher:
            argv.append("--launcher")
        text = self.run(argv)
        self.report.note("arden publish %s: %s" % (name, " / ".join(text.strip().splitlines())))

    def step_serve(self):
        self.servers = lib.Servers(os.path.join(self.work, "servers"), self.procs, ROOT)
        self.servers.start()
        self.publish("v1", self.servers.game_root)
        if not self.args.dry:
            self.publish("launcher-1.0.0", self.servers.launcher_root, launcher=True)
        self.servers.set_gate(predownload=False)
        self.report.note("content mirror %s, pre-download mirror %s, test service %s" %
                         (self.servers.content_url, self.servers.pre_url,
                          self.servers.service_url))

    # The launcher's side: a demo folder, a fresh home, a display.

    def start_display(self):
        want_xvfb = self.args.xvfb or not os.environ.get("DISPLAY")
        if want_xvfb:
            self.display = self.procs.start_xvfb()
            self.auto = True
        else:
            self.display = os.environ["DISPLAY"]
            self.auto = self.args.auto
        self.on_xvfb = want_xvfb

    def launcher_env(self):
        home = os.path.join(self.work, "home")
        runtime = os.path.join(self.work, "runtime")
        for d in (home, runtime):
            os.makedirs(d, exist_ok=True)
        os.chmod(runtime, 0o700)
        env = {k: v for k, v in os.environ.items()
               if k in ("PATH", "LANG", "LC_ALL", "TZ", "USER", "LOGNAME")}
        env.update({
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "DISPLAY": self.display,
            "ARDEN_DEMO_GAME_LOG": self.game_log,
            "NO_AT_BRIDGE": "1",
        })
        if not self.on_xvfb:
            for k in ("XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
                if k in os.environ:
                    env[k] = os.environ[k]
        return env

    def step_launch(self):
        self.start_display()
        self.folder = os.path.join(self.work, "Ardenvale Launcher")
        os.makedirs(self.folder, exist_ok=True)
        self.game = os.path.join(self.folder, "Ardenvale Game")
        self.game_log = os.path.join(self.work, "logs", "game.log")
        shutil.copyfile(os.path.join(self.releases["launcher-1.0.0"], "launcher.exe"),
                        os.path.join(self.folder, "launcher.exe"))
        os.chmod(os.path.join(self.folder, "launcher.exe"), 0o755)
        shutil.copyfile(self.servers.ca_path, os.path.join(self.folder, "demo_ca.pem"))
        with open(os.path.join(self.folder, "launcher_config.json"), "w") as f:
            json.dump(self.servers.launcher_config("demo_ca.pem"), f, indent="\t", sort_keys=True)
        # The publisher's own manifest of the installed launcher.
        self.run([os.path.join(self.folder, "launcher.exe"), "make_version", "1.0.0"])
        os.makedirs(os.path.join(self.folder, "save"), exist_ok=True)
        with open(os.path.join(self.folder, "save", "setting.json"), "w") as f:
            # The launcher also re-checks by itself, every 5 minutes.
            json.dump({"UpdateInterval": 5}, f, indent="\t")
        self.env = self.launcher_env()
        self.bus = lib.Bus(os.path.join(self.env["XDG_RUNTIME_DIR"], "ardenvale", "bus"))
        self.screen = lib.Screen(self.env, self.on_xvfb, self.tool("tools", "demo", "demo_rects"),
                                 self.tool("resources", "resources.zip"))
        launcher = self.procs.start("launcher", [os.path.join(self.folder, "launcher.exe")],
                                    env=self.env, cwd=self.folder, new_session=True)

        def window():
            if launcher.poll() is not None:
                log = lib.read_lines(os.path.join(self.work, "logs", "launcher.log"))
                raise StepFailed("the launcher ended with %d before showing its window:\n%s" %
                                 (launcher.returncode, "\n".join(log[-10:])))
            return self.bus.launcher_pid()
        self.launcher_pid = lib.wait_for(window, self.args.timeout, "the launcher's main window")
        self.screen.wait_window("main", self.launcher_pid, self.args.timeout)
        self.report.note("launcher running (pid %d) in %s" % (self.launcher_pid, self.folder))

    def tell(self, what):
        """Asks the user to do something on their display."""
        print("\n>>> " + what + "\n", flush=True)

    def click(self, layout, name, until, what, pages=(), hint=None, every=20.0, timeout=None):
        """Clicks the control until the condition holds: a click may land before the window
        shows the page that holds the control, and is then repeated."""
        if not self.auto:
            self.tell(hint or "click %s" % name)
            return lib.wait_for(until, self.args.timeout * 2, what)
        last = [0.0]

        def poll():
            value = until()
            if value:
                return value
            if time.time() - last[0] > every:
                last[0] = time.time()
                self.screen.click(layout, name, self.launcher_pid, self.args.timeout, pages)
            return None
        return lib.wait_for(poll, timeout or self.args.timeout, what)

    def check_game(self, name):
        wanted = self.manifests[name]
        found = lib.manifest_of(self.game, skip_top=lib.LAUNCHER_WRITES)
        missing = sorted(set(wanted) - set(found))
        wrong = sorted(p for p in wanted if p in found and found[p] != wanted[p])
        extra = sorted(set(found) - set(wanted))
        self.check(not missing and not wrong and not extra,
                   "game folder matches the %s manifest (%d files)%s" % (
                       name, len(wanted),
                       "" if not (missing or wrong or extra) else
                       ": missing %s, different %s, extra %s" % (missing[:3], wrong[:3], extra[:3])))

    def wait_game_is(self, name, what):
        wanted = self.manifests[name]
        lib.wait_for(lambda: self.game_covers(name), self.args.timeout, what)

    def game_covers(self, name):
        return lib.covers(lib.manifest_of(self.game, skip_top=lib.LAUNCHER_WRITES),
                          self.manifests[name])

    def step_install(self):
        if self.args.dry:
            self.arden_update()
        else:
            setup = lambda: self.screen.find_window("setup/skin.xml", self.launcher_pid)
            try:
                self.click("main/skin.xml", "btn_set_path", setup, "the install window",
                           ["tab_assets=main/tab_asset_setup.xml"],
                           "click the change button beside the install path, left of the big "
                           "game button", every=10, timeout=45)
                opened = True
            except lib.Timeout:
                opened = False
            if opened:
                self.shot("install-window")
                self.click("setup/skin.xml", "btn_ok", lambda: not setup(),
                           "the install window to close",
                           hint="confirm the folder in the install window")
            else:
                # The install page's own button installs into the folder it shows (and starts
                # the game afterwards).
                self.report.note("the install window did not open; installing with the big "
                                 "game button into the folder the install page shows")
                self.click("main/skin.xml", "btn_game",
                           lambda: os.path.isdir(self.game) and os.listdir(self.game),
                           "the install to begin", hint="click the big game button", every=30)
            self.wait_game_is("v1", "v1 installed in " + self.game)
        self.check_game("v1")

    def game_started(self, version):
        def started():
            for line in lib.read_lines(self.game_log):
                if line.startswith("started " + version):
                    return line
            return None
        return started

    def step_play(self):
        if self.args.dry:
            return
        line = self.game_started("v1")()
        if line:
            self.report.note("the game started by itself after the install")
        else:
            line = self.click("main/skin.xml", "btn_game", self.game_started("v1"),
                              "the game v1 to start", hint="click the big game button",
                              every=45)
        self.report.note("the game: " + line)
        self.check(" win 0|1" in line and len(line.split()) >= 5,
                   "the game got the manifest's MD5, the platform word and its slot")
        self.game_pid = lib.wait_for(self.bus.game_pid, self.args.timeout, "the game's window")
        lib.wait_for(lambda: any(l.startswith("answer 2527") for l in
                                 lib.read_lines(self.game_log)),
                     self.args.timeout, "the launcher to answer the game")

    def quit_game(self):
        pid = self.bus.game_pid()
        if pid:
            os.kill(pid, signal.SIGTERM)
            lib.wait_for(lambda: not lib.alive(pid), 30, "the game to end")

    def trigger_check(self, until, what):
        """Shows the launcher and asks it to check (the tray's double click) until done."""
        last = [0.0]

        def poll():
            if until():
                return True
            if time.time() - last[0] > 15:
                last[0] = time.time()
                self.bus.send_launcher(MSG_SHOW, SHOW_AND_CHECK, 0)
            return False
        if not self.auto:
            self.tell("the launcher checks now; watch it (" + what + ")")
        lib.wait_for(poll, self.args.timeout, what)

    def step_patch(self):
        mark = self.servers.content_mark()
        if self.args.dry:
            self.publish("v2", self.servers.game_root, previous="v1")
            self.arden_update()
        else:
            self.quit_game()
            self.publish("v2", self.servers.game_root, previous="v1")
            self.trigger_check(lambda: self.game_covers("v2"), "v2 applied by patches")
        self.check_game("v2")
        paths = self.servers.content_paths(since=mark)
        patches = [p for p in paths if p.startswith("/game/patchs/10077_1_0/") and
                   p.endswith(".patch") and not p.endswith("TORV.exe.patch")]
        whole = [p for p in paths if p.startswith("/game/TORV_Data/")]
        self.check(len(patches) >= 2, "v2 came as patches (%d fetched)" % len(patches))
        self.report.note("v2: %d patches, %d whole files" % (len(patches), len(whole)))
        if not self.args.dry:
            lib.wait_for(self.game_started("v2"), self.args.timeout, "the game v2 to start")

    def step_predownload(self):
        self.publish("v3", self.servers.pre_root, previous="v2")
        self.servers.set_gate(predownload=True)
        folder = os.path.join(self.folder if not self.args.dry else self.dry_home,
                              "update", "predownload", "10077_3_0")
        done = os.path.join(folder, "predownload_version_map.txt")
        if self.args.dry:
            self.arden_update(predownload=True)
        else:
            self.check(lib.alive(self.bus.game_pid() or 0), "the game runs during the pre-download")
            self.trigger_check(lambda: lib.last_status(self.game_log) == 1,
                               "the launcher to offer v3 for pre-download")
            self.shot("predownload-offered")
            window = lambda: self.screen.find_window("predlc/skin.xml", self.launcher_pid)
            try:
                self.click("main/skin.xml", "btn_download_ctrl", window,
                           "the pre-download window", ["tab_predlc=main/tab_predlc_before.xml"],
                           "click the pre-download button at the bottom right", every=15,
                           timeout=90)
            except lib.Timeout:
                raise StepFailed("the pre-download window did not open from the pre-download "
                                 "button, so the pre-download cannot be started")
            self.shot("predownload-window")
            self.click("predlc/skin.xml", "btn_confirm", lambda: not window(),
                       "the pre-download window to close", hint="confirm the pre-download")
            lib.wait_for(lambda: os.path.exists(done), self.args.timeout,
                         "v3 to be pre-downloaded")
            lib.wait_for(lambda: lib.last_status(self.game_log) == 4, self.args.timeout,
                         "the game to hear the pre-download is finished")
        self.check(os.path.exists(done), "v3 is pre-downloaded in " + folder)

    def step_takeover(self):
        mark = self.servers.content_mark()
        if self.args.dry:
            self.publish("v3", self.servers.game_root, previous="v2")
            self.arden_update()
        else:
            self.quit_game()
            self.publish("v3", self.servers.game_root, previous="v2")
            self.trigger_check(lambda: self.game_covers("v3"), "v3 installed from the pre-download")
        self.check_game("v3")
        data = [p for p in self.servers.content_paths(since=mark)
                if not p.endswith(("version_map.txt", "patch_list.txt", "TORV.exe.patch"))]
        self.check(not data, "v3 took the pre-downloaded files (content mirror served %s)" %
                   (data[:3] or "no game data"))
        if not self.args.dry:
            lib.wait_for(self.game_started("v3"), self.args.timeout, "the game v3 to start")

    def step_selfupdate(self):
        if self.args.dry:
            return
        old_pid = self.launcher_pid
        new_exe = os.path.join(self.releases["launcher-1.0.1"], "launcher.exe")
        self.publish("launcher-1.0.1", self.servers.launcher_root, previous="launcher-1.0.0",
                     launcher=True)
        self.trigger_check(lambda: self.screen.find_window("msgbox/skin.xml", old_pid),
                           "the launcher to offer its own update")
        self.shot("launcher-update-offered")
        self.click("msgbox/skin.xml", "btn_yes",
                   lambda: self.bus.launcher_pid() != old_pid or not lib.alive(old_pid),
                   "the launcher to close for its update", hint="confirm the launcher update")
        self.launcher_pid = lib.wait_for(
            lambda: (lambda p: p if p and p != old_pid else None)(self.bus.launcher_pid()),
            self.args.timeout, "the updated launcher to start")
        self.screen.wait_window("main", self.launcher_pid, self.args.timeout)
        self.check(lib.md5(os.path.join(self.folder, "launcher.exe")) == lib.md5(new_exe),
                   "launcher.exe is the published 1.0.1")
        version = lib.read_json(os.path.join(self.folder, "launcher_version_map.txt"))
        self.check(version.get("version") == "1.0.1", "the launcher's manifest says 1.0.1")
        self.check(os.path.realpath("/proc/%d/exe" % self.launcher_pid) ==
                   os.path.realpath(os.path.join(self.folder, "launcher.exe")),
                   "the running launcher is the replaced executable")
        self.check(not os.path.exists(os.path.join(self.folder, "launcher_temp.exe")) or
                   lib.wait_for(lambda: not os.path.exists(
                       os.path.join(self.folder, "launcher_temp.exe")), 30,
                       "launcher_temp.exe to go"),
                   "the replacement helper removed itself")

    # --dry: the headless updater in place of the launcher.

    def arden_update(self, predownload=False):
        self.dry_home = os.path.join(self.work, "dry-home")
        self.game = os.path.join(self.work, "Ardenvale Game")
        cfg = os.path.join(self.work, "dry-setting.json")
        with open(cfg, "w") as f:
            json.dump({"GateURLs": [self.servers.service_url]}, f)
        argv = [self.tool("tools", "arden", "arden"), "update", self.game, "--config", cfg,
                "--ca", self.servers.ca_path, "--home", self.dry_home, "--yes"]
        if predownload:
            argv.append("--predownload")
        if not hasattr(self, "folder"):
            self.folder = self.dry_home
        self.run(argv)

    # ------------------------------------------------------------------ screenshots, report

    def shot(self, name):
        if self.args.dry or not self.screen:
            return
        path = os.path.join(self.out, "%02d-%s.png" % (len(self.shots) + 1, name))
        previous = self.shots[-1] if self.shots else None
        # The picture is taken again until the screen has been painted and has changed; the
        # checks below then judge the last one.
        def painted():
            self.screen.screenshot(path, self.launcher_pid)
            return not lib.is_blank(path) and (previous is None or lib.differs(previous, path))
        try:
            lib.wait_for(painted, 30, "the screen to show " + name, interval=1.0)
        except lib.Timeout:
            pass
        self.shots.append(path)
        self.report.shot(os.path.basename(path))
        blank = lib.is_blank(path)
        self.check(not blank, "screenshot %s is not blank" % os.path.basename(path))
        if previous:
            self.check(lib.differs(previous, path),
                       "screenshot %s differs from %s" % (os.path.basename(path),
                                                          os.path.basename(previous)))

    def check_telemetry(self):
        records = self.servers.requests()
        track = [r for r in records if r.get("path") == "/track/json_track"]
        adjust = [r for r in records if r.get("path") == "/v1/adjust"]
        gate = [r for r in records if r.get("path") == "/get/urls"]
        self.report.figure("gate requests", len(gate))
        self.report.figure("tracking records", len(track))
        self.report.figure("attribution callbacks", len(adjust))
        if self.args.dry:
            return
        self.check(len(gate) > 0, "the gate was asked (%d requests)" % len(gate))
        self.check(len(track) > 0, "tracking records arrived (%d)" % len(track))
        bad = []
        for r in track:
            try:
                json.loads(r.get("body") or "")
            except ValueError:
                bad.append(r.get("body", "")[:80])
        self.check(not bad, "every tracking record is JSON%s" % (": " + bad[0] if bad else ""))
        self.check(len(adjust) > 0, "attribution callbacks arrived (%d)" % len(adjust))
        discovery = [r for r in records if r.get("path") == "/pre_download"]
        self.check(len(discovery) > 0, "the pre-download discovery was asked (%d)" %
                   len(discovery))
        echoed = [r for r in track if '"ip":"127.0.0.1"' in r.get("body", "")]
        self.check(len(echoed) > 0, "tracking records carry the address the IP echo gave (%d)" %
                   len(echoed))
        token = self.servers.tracking_token
        self.check(all(("token=" + token) in r.get("query", "") for r in track),
                   "tracking records carry the configured token")

    def main(self):
        self.screen = None
        steps = [name for name, _ in STEPS]
        ok = True
        started = time.time()
        try:
            for name in steps:
                if self.args.dry and name in ("launch", "play", "selfupdate"):
                    continue
                text = dict(STEPS)[name]
                print("== %s: %s" % (name, text), flush=True)
                t0 = time.time()
                self.report.begin(name, text)
                served = self.servers.served() if self.servers else None
                getattr(self, "step_" + name)()
                if served:
                    now = self.servers.served()
                    self.report.figure("bytes from the content mirror", now[0] - served[0])
                    self.report.figure("bytes from the pre-download mirror", now[1] - served[1])
                if name not in ("build", "releases", "serve"):
                    self.shot(name)
                self.report.end(time.time() - t0)
            if self.servers:
                self.check_telemetry()
        except (StepFailed, lib.Timeout, subprocess.CalledProcessError, OSError) as e:
            ok = False
            self.report.fail(str(e))
            print("demo: %s" % e, file=sys.stderr, flush=True)
            if self.screen:
                try:
                    self.screen.screenshot(os.path.join(self.out, "failure.png"),
                                           self.launcher_pid)
                except Exception:  # the picture of a failure is a nicety
                    pass
        except KeyboardInterrupt:
            ok = False
            self.report.fail("interrupted")
        finally:
            if ok and self.args.keep and self.servers:
                self.keep()
            self.report.figure("total time, s", round(time.time() - started, 1))
            self.copy_logs()
            self.procs.stop_all()
            self.report.write(ok and not (self.args.check and self.failures))
            # Releases, content trees and the demo folder: everything worth keeping is in out.
            shutil.rmtree(self.work, ignore_errors=True)
        if self.failures:
            ok = ok and not self.args.check
        print("\nScreenshots and report: %s" % self.out, flush=True)
        return 0 if ok else 1

    def keep(self):
        print("\nThe servers are running (--keep):\n  content mirror  %s\n  pre-download    %s\n"
              "  test service    %s\n  launcher folder %s\nPress Enter or Ctrl+C to stop." % (
                  self.servers.content_url, self.servers.pre_url, self.servers.service_url,
                  getattr(self, "folder", "-")), flush=True)
        try:
            sys.stdin.readline()
        except KeyboardInterrupt:
            pass

    def copy_logs(self):
        logs = os.path.join(self.out, "logs")
        os.makedirs(logs, exist_ok=True)
        src = os.path.join(self.work, "logs")
        if os.path.isdir(src):
            for name in os.listdir(src):
                p = os.path.join(src, name)
                if os.path.isfile(p):
                    shutil.copyfile(p, os.path.join(logs, name))
        if self.servers:
            self.servers.copy_logs(logs)


def interrupt(signum, frame):
    raise KeyboardInterrupt()


def main(argv):
    args = parse_args(argv)
    if args.steps:
        for n, (name, text) in enumerate(STEPS, 1):
            print("%2d. %-12s %s" % (n, name, text))
        return 0
    demo = Demo(args)
    # A terminating signal ends the run through the same clean-up as an interruption.
    signal.signal(signal.SIGTERM, interrupt)
    return demo.main()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
