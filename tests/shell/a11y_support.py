"""Shared pieces of the tests that read the real launcher over AT-SPI: an Xvfb display, the
launcher in a folder of its own, and queries of the accessible tree."""

import configparser
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

import pyatspi
from gi.repository import GLib

LAUNCHER = os.environ["ARDEN_LAUNCHER_EXE"]
SOURCE = os.environ["ARDEN_SOURCE_DIR"]


def wait_until(condition, timeout=60.0):
    """Polls condition until it returns something true or the time is up; its last result."""
    end = time.monotonic() + timeout
    while True:
        # Events from the accessibility bus arrive through this thread's main loop.
        while GLib.MainContext.default().iteration(False):
            pass
        result = condition()
        if result or time.monotonic() >= end:
            return result
        time.sleep(0.1)


def language_texts(code):
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",), comment_prefixes=(";",))
    parser.optionxform = str
    with open(os.path.join(SOURCE, "resources", "lang", code + ".ini"), encoding="utf-8-sig") as f:
        parser.read_string("[texts]\n" + f.read())
    return dict(parser["texts"])


class Xvfb:
    def __init__(self):
        self.process = None
        for n in range(400 + os.getpid() % 150, 700):
            if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
                continue
            self.display = f":{n}"
            self.process = subprocess.Popen(
                ["Xvfb", self.display, "-nolisten", "tcp", "-noreset", "-screen", "0", "1600x900x24"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_until(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}") or self.process.poll() is not None,
                          20) and self.process.poll() is None:
                return
        raise RuntimeError("Xvfb could not start")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


def walk(node, depth=0):
    """Every accessible below node, depth first, with its depth. A part of the tree that goes
    away while it is read (a page changing) is left out: the callers poll."""
    yield node, depth
    try:
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except GLib.GError:
        return
    for child in children:
        if child is not None:
            yield from walk(child, depth + 1)


def find_all(root, role=None, name=None):
    found = []
    for n, _ in walk(root):
        try:
            if (role is None or n.getRole() == role) and (name is None or n.name == name):
                found.append(n)
        except GLib.GError:
            continue
    return found


def states(node):
    return set(node.getState().getStates())


def describe(root):
    """The tree below root as (role, name) pairs, for failure messages."""
    out = []
    for n, _ in walk(root):
        try:
            out.append((n.getRoleName(), n.name))
        except GLib.GError:
            out.append(("gone", ""))
    return out


def accessibility_bus_ready():
    """Starts the accessibility bus and its registry before a launcher needs them: on a loaded
    machine their start-up on the launcher's first call can outlast its bridge's wait, and the
    launcher then never joins the bus."""
    def ready():
        try:
            return pyatspi.Registry.getDesktop(0).childCount >= 0
        except Exception:
            return False
    if not wait_until(ready, 120):
        raise AssertionError("the accessibility bus did not start")


class Launcher:
    """A launcher.exe in a folder of its own, with its own runtime, data and home folders.
    config (a dictionary) becomes the folder's launcher_config.json; files ({source: name}) are
    copied beside the launcher, and prepare(folder) runs, before it starts."""

    def __init__(self, display, language, config=None, files=None, env_extra=None, prepare=None):
        self.root = tempfile.mkdtemp(prefix="arden-a11y-")
        self.folder = os.path.join(self.root, "launcher")
        os.makedirs(self.folder)
        exe = os.path.join(self.folder, "launcher.exe")
        shutil.copy2(LAUNCHER, exe)
        for path, name in (files or {}).items():
            shutil.copy2(path, os.path.join(self.folder, name))
        if config is not None:
            with open(os.path.join(self.folder, "launcher_config.json"), "w") as f:
                json.dump(config, f)
        for sub in ("run", "data", "home"):
            os.makedirs(os.path.join(self.root, sub))
        os.chmod(os.path.join(self.root, "run"), 0o700)
        env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=os.path.join(self.root, "run"),
                   XDG_DATA_HOME=os.path.join(self.root, "data"), HOME=os.path.join(self.root, "home"))
        env.pop("NO_AT_BRIDGE", None)
        env.update(env_extra or {})
        if env.get("ASAN_OPTIONS"):
            env["ASAN_OPTIONS"] += ":detect_leaks=0"
        self.env = env
        if prepare:
            prepare(self.folder)
        self.log = open(os.path.join(self.root, "launcher.out"), "w")
        accessibility_bus_ready()
        self.process = subprocess.Popen([exe, "set_language", language], cwd=self.folder, env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT)

    def application(self):
        """The launcher's accessible application, once it is on the accessibility bus."""
        def find():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                try:
                    if app is not None and app.get_process_id() == self.process.pid:
                        return app
                except Exception:
                    continue
            return None
        return wait_until(find, 120)

    def output(self):
        """The end of what the launcher wrote, for failure messages."""
        self.log.flush()
        with open(self.log.name, errors="replace") as f:
            return f.read()[-2000:]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)


def top_windows(app):
    return [w for w in (app.getChildAtIndex(i) for i in range(app.childCount)) if w is not None]


def window_named(app, title_part=None, role=None):
    """A top-level window of the application that shows controls (a mirror with children)."""
    for window in top_windows(app):
        if role is not None and window.getRole() != role:
            continue
        if not states(window) & {pyatspi.STATE_SHOWING, pyatspi.STATE_VISIBLE}:
            continue
        if title_part is not None and title_part not in (window.name or ""):
            continue
        if find_all(window, pyatspi.ROLE_PUSH_BUTTON):
            return window
    return None


def shown_dialogs(app):
    """The dialogs on show, each with at least one button."""
    return [w for w in top_windows(app)
            if w.getRole() == pyatspi.ROLE_DIALOG and pyatspi.STATE_SHOWING in states(w)
            and find_all(w, pyatspi.ROLE_PUSH_BUTTON)]


def control_with_name(window, role, name):
    found = find_all(window, role, name)
    return found[0] if found else None
