#!/usr/bin/env python3
"""A player without a mouse: the real launcher, started on a fresh home with no game, is driven
with key presses alone (xdotool key) from its first window through the settings' section list,
the install window and the install itself to the game running.

The game and its mirrors are real: a release of the demo game published with `arden publish`,
served by nginx over TLS on loopback, and the test service as the gate. The launcher's focus is
read back over AT-SPI (a reader, not a driver), so the test knows where each key lands.

Runs under its own session bus (dbus-run-session) and its own Xvfb. Needs ARDEN_LAUNCHER_EXE,
ARDEN_ARDEN_EXE, ARDEN_GAME_EXE and ARDEN_SOURCE_DIR; ARDEN_KEYBOARD_OUT receives a picture of a
focused list item with its ring."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import pyatspi

LAUNCHER = os.environ["ARDEN_LAUNCHER_EXE"]
ARDEN = os.environ["ARDEN_ARDEN_EXE"]
GAME_EXE = os.environ["ARDEN_GAME_EXE"]
SOURCE = os.environ["ARDEN_SOURCE_DIR"]
OUT = os.environ.get("ARDEN_KEYBOARD_OUT", "")

sys.path.insert(0, os.path.join(SOURCE, "tools", "demo"))
import demo_lib as lib  # noqa: E402
import a11y_support as support  # noqa: E402

VERSION = "10077_1_0"
# Generous: the machine running the tests may be busy.
WAIT = 180.0


def say(text):
    """Progress on stderr, so a run that stops shows where."""
    print("  " + text, file=sys.stderr, flush=True)


def wait_until(condition, timeout=WAIT):
    return support.wait_until(condition, timeout)


def walk(node):
    return (n for n, _ in support.walk(node))


def states(node):
    return safe(lambda: support.states(node), set())


def safe(fn, default=None):
    """Reads the accessible tree, which may change under the reader: None when a node went."""
    try:
        return fn()
    except Exception:
        return default


class KeyboardRun:
    """Servers, display and launcher of one run; everything is stopped by stop()."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="arden-keyboard-")
        self.procs = lib.ProcessGroup(os.path.join(self.work, "logs"))
        self.texts = support.language_texts("en")
        self.front = None

    def stop(self):
        self.procs.stop_all()
        shutil.rmtree(self.work, ignore_errors=True)

    def logs(self):
        out = []
        for name in ("launcher.log", "nginx.log", "test-service.log"):
            lines = lib.read_lines(os.path.join(self.work, "logs", name))
            out.append("--- %s\n%s" % (name, "\n".join(lines[-25:])))
        return "\n".join(out)

    def publish(self):
        release = os.path.join(self.work, "release")
        lib.write_release(release, GAME_EXE, VERSION, "v1", lib.game_files(256 * 1024), 0)
        self.manifest = lib.manifest_of(release)
        self.servers = lib.Servers(os.path.join(self.work, "servers"), self.procs, SOURCE)
        self.servers.start()
        subprocess.run([ARDEN, "publish", "--release", release, "--version", VERSION, "--out",
                        self.servers.game_root], check=True, stdout=subprocess.DEVNULL,
                       timeout=300)
        self.servers.set_gate(predownload=False)

    def start_launcher(self):
        self.display = self.procs.start_xvfb()
        self.folder = os.path.join(self.work, "Ardenvale Launcher")
        os.makedirs(self.folder)
        self.game = os.path.join(self.folder, "Ardenvale Game")
        exe = os.path.join(self.folder, "launcher.exe")
        shutil.copy2(LAUNCHER, exe)
        shutil.copyfile(self.servers.ca_path, os.path.join(self.folder, "test_ca.pem"))
        with open(os.path.join(self.folder, "launcher_config.json"), "w") as f:
            json.dump(self.servers.launcher_config("test_ca.pem"), f)
        home = os.path.join(self.work, "home")
        runtime = os.path.join(self.work, "runtime")
        for d in (home, runtime):
            os.makedirs(d)
        os.chmod(runtime, 0o700)
        self.game_log = os.path.join(self.work, "logs", "game.log")
        env = {k: v for k, v in os.environ.items()
               if k in ("PATH", "LANG", "LC_ALL", "TZ", "USER", "LOGNAME", "ASAN_OPTIONS",
                        "UBSAN_OPTIONS", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS")}
        env.update({"HOME": home, "XDG_RUNTIME_DIR": runtime,
                    "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                    "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                    "DISPLAY": self.display, "ARDEN_DEMO_GAME_LOG": self.game_log})
        if env.get("ASAN_OPTIONS"):
            env["ASAN_OPTIONS"] += ":detect_leaks=0"
        self.env = env
        self.x_env = dict(os.environ, DISPLAY=self.display)
        self.bus = lib.Bus(os.path.join(runtime, "ardenvale", "bus"))
        support.accessibility_bus_ready()
        self.process = self.procs.start("launcher", [exe, "set_language", "en"], env=env,
                                        cwd=self.folder)

    # ---------------------------------------------------------------- reading the screen

    def application(self):
        def find():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and safe(app.get_process_id) == self.process.pid:
                    return app
            return None
        return wait_until(find)

    def windows(self):
        app = self.app
        return [w for w in (safe(lambda i=i: app.getChildAtIndex(i))
                            for i in range(safe(lambda: app.childCount, 0)))
                if w is not None and pyatspi.STATE_SHOWING in states(w)]

    def focused(self):
        """The focused control in the launcher's window that has the keyboard (a dialog while
        one shows, else the main window): (window, node) or None."""
        shown = self.windows()
        dialogs = [w for w in shown if safe(w.getRole) == pyatspi.ROLE_DIALOG]
        for window in dialogs or shown:
            for node in safe(lambda: list(walk(window)), []):
                if safe(node.getRole) not in (pyatspi.ROLE_PANEL, pyatspi.ROLE_FRAME,
                                              pyatspi.ROLE_DIALOG, None) \
                        and pyatspi.STATE_FOCUSED in states(node):
                    return window, node
        return None

    def shown(self):
        """The showing windows and the words in them, for failure messages."""
        return [(safe(lambda w=w: w.name), [safe(lambda n=n: n.name) for n in
                                            safe(lambda w=w: list(walk(w)), [])
                                            if safe(lambda n=n: n.name)])
                for w in self.windows()]

    def x_window(self, title):
        out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid),
                              "--name", "^%s$" % title], env=self.x_env, capture_output=True,
                             text=True).stdout.split()
        return out[-1] if out else None

    def give_focus(self, title):
        """What a window manager does when a window opens: the window gets the keyboard, and
        keeps it while it is the one in front (key() hands it back if it went)."""
        say("window %s gets the keyboard" % title)
        wid = wait_until(lambda: self.x_window(title))
        if not wid:
            raise AssertionError("no window %s on the display\n%s" % (title, self.logs()))
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=self.x_env, check=True)
        self.front = title
        return wid

    def keyboard_window(self):
        return subprocess.run(["xdotool", "getwindowfocus", "getwindowname"], env=self.x_env,
                              capture_output=True, text=True).stdout.strip()

    # ---------------------------------------------------------------- the keyboard

    def key(self, name):
        # No window manager here: the window in front is given the keyboard back if the
        # launcher's other window took it.
        if self.front and self.keyboard_window() != self.front:
            say("the keyboard is on %r, not %s" % (self.keyboard_window(), self.front))
            self.give_focus(self.front)
        say("key " + name)
        subprocess.run(["xdotool", "key", name], env=self.x_env, check=True)

    def tab_to(self, wanted, limit=30):
        """Tab until the focused control is one that wanted(node) accepts; that node."""
        def ident():
            now = self.focused()
            if not now:
                return None
            node = now[1]
            box = safe(lambda: node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))
            return (safe(lambda: node.name), safe(node.getRole),
                    (box.x, box.y, box.width, box.height) if box else None)
        for _ in range(limit):
            now = self.focused()
            if now and safe(lambda: wanted(now[1])):
                return now[1]
            before = ident()
            say("focus on %r: Tab" % (before,))
            self.key("Tab")
            # The key is in once the focus moved (or, on the first press, appeared).
            wait_until(lambda: ident() != before, 20)
        raise AssertionError("Tab never reached the control; the focus is on %r" % (ident(),))


class LauncherKeyboardTest(unittest.TestCase):
    def test_install_and_play_with_the_keyboard_alone(self):
        run = KeyboardRun()
        self.addCleanup(run.stop)
        say("publishing the release and starting the servers")
        run.publish()
        say("starting the launcher")
        run.start_launcher()
        texts = run.texts
        run.app = run.application()
        self.assertIsNotNone(run.app, "the launcher never appeared on the accessibility bus\n" +
                             run.logs())
        install = wait_until(lambda: any(
            safe(lambda: n.name) == texts["STRING_GET_GAME"] and
            safe(n.getRole) == pyatspi.ROLE_PUSH_BUTTON
            for w in run.windows() for n in safe(lambda w=w: list(walk(w)), [])))
        self.assertTrue(install, "the main window shows no install button\n" + run.logs())
        run.give_focus("Launcher")

        # The settings window: its section list is walked with the arrow keys.
        run.tab_to(lambda n: n.name == texts["STRING_SETTING"])
        run.key("Return")
        self.assertTrue(wait_until(lambda: run.x_window("SettingForm")),
                        "Enter on the settings button opened nothing")
        run.give_focus("SettingForm")
        first = run.tab_to(lambda n: n.getRole() == pyatspi.ROLE_LIST_ITEM)
        # The section list (the pages beside it are a list of their own).
        section_list = first.parent
        self.assertEqual(section_list.getRole(), pyatspi.ROLE_LIST)
        sections = [section_list.getChildAtIndex(i) for i in range(section_list.childCount)]
        sections = [n for n in sections if n is not None and n.getRole() == pyatspi.ROLE_LIST_ITEM]
        self.assertGreaterEqual(len(sections), 3)
        self.assertEqual(first, sections[0])
        for key, index in (("Down", 1), ("Down", 2), ("Up", 1), ("End", 2), ("Home", 0),
                           ("Down", 1)):
            run.key(key)
            target = sections[index]
            self.assertTrue(
                wait_until(lambda: {pyatspi.STATE_FOCUSED, pyatspi.STATE_SELECTED} <= states(target)),
                "%s: section %d is not focused and selected: %s" % (key, index, states(target)))
            others = [i for i, s in enumerate(sections)
                      if i != index and pyatspi.STATE_SELECTED in states(s)]
            self.assertEqual(others, [], "%s left other sections selected" % key)
        if OUT:
            box = target.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            shot = os.path.join(run.work, "settings.png")
            subprocess.run(["import", "-window", "root", shot], env=run.x_env, check=True)
            pad = 6
            crop = "%dx%d+%d+%d" % (box.width + 2 * pad, box.height + 2 * pad,
                                    max(0, box.x - pad), max(0, box.y - pad))
            subprocess.run(["convert", shot, "-crop", crop, "+repage", OUT], env=run.x_env,
                           check=True)
        run.key("Escape")
        run.front = None
        self.assertTrue(wait_until(lambda: not run.x_window("SettingForm")),
                        "Escape left the settings window open")

        # The install page's change button opens the install window; its folder is accepted
        # with Enter on the window's install button.
        run.give_focus("Launcher")
        run.tab_to(lambda n: n.name == texts["STRING_INSTALL_CHANGE"] and
                   n.getRole() == pyatspi.ROLE_PUSH_BUTTON)
        run.key("Return")
        self.assertTrue(wait_until(lambda: run.x_window("SetupPathForm")),
                        "Enter on the change button opened no install window: %s\n%s" %
                        (run.shown(), run.logs()))
        run.give_focus("SetupPathForm")
        run.tab_to(lambda n: n.name == texts["STRING_INSTALL_INSTALL"] and
                   n.getRole() == pyatspi.ROLE_PUSH_BUTTON and
                   run.focused()[0].getRole() == pyatspi.ROLE_DIALOG)
        run.key("Return")
        run.front = None
        self.assertTrue(wait_until(lambda: not run.x_window("SetupPathForm")),
                        "Enter on the install button left the install window open")

        # The install runs to its end: the game folder holds the release.
        say("waiting for the install")
        installed = wait_until(lambda: lib.covers(
            lib.manifest_of(run.game, skip_top=lib.LAUNCHER_WRITES), run.manifest), 300)
        self.assertTrue(installed, "the game was not installed in %s: %s\n%s" %
                        (run.game, run.shown(), run.logs()))

        def started():
            return any(l.startswith("started " + VERSION) or l.startswith("started v1")
                       for l in lib.read_lines(run.game_log))
        if not wait_until(started, 20):
            # The game did not start by itself after the install: Play, with the keyboard.
            run.give_focus("Launcher")
            run.tab_to(lambda n: n.name == texts["STRING_START_GAME"] and
                       n.getRole() == pyatspi.ROLE_PUSH_BUTTON)
            run.key("Return")
        self.assertTrue(wait_until(started), "the game never started\n" + run.logs())
        game_pid = wait_until(run.bus.game_pid)
        self.assertTrue(game_pid and lib.alive(game_pid), "the game's process is not running")


if __name__ == "__main__":
    unittest.main(verbosity=2)
