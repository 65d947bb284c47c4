#!/usr/bin/env python3
"""Every page of the real launcher's main window and every dialog it shows, read one by one by
an assistive technology over AT-SPI: the window's name, and for each control its role, its name
in two languages, its states and its action.

Without servers: the first start (install offered), the install window, the message box of a
failed start with its details, the settings window section by section, and the close question.
With local servers (nginx over TLS, the test service as gate, a slowed content mirror): the
download running (a busy bar with a value), paused and resumed, the game ready to play, and the
pre-download offered, confirmed in its window and running.

Runs under its own session bus (dbus-run-session) and its own Xvfb. Needs ARDEN_LAUNCHER_EXE,
ARDEN_SOURCE_DIR and ARDEN_BUILD_DIR (for the publishing tool and the demo game)."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import pyatspi

from a11y_support import (SOURCE, Launcher, Xvfb, describe, find_all, language_texts, states,
                          top_windows, wait_until, walk)

BUILD = os.environ.get("ARDEN_BUILD_DIR", "")
sys.path.insert(0, os.path.join(SOURCE, "tools", "demo"))
import demo_lib  # noqa: E402

PUSH = pyatspi.ROLE_PUSH_BUTTON
LABEL = pyatspi.ROLE_LABEL
RADIO = pyatspi.ROLE_RADIO_BUTTON
CHECK = pyatspi.ROLE_CHECK_BOX
ENTRY = pyatspi.ROLE_ENTRY
ITEM = pyatspi.ROLE_LIST_ITEM
BAR = pyatspi.ROLE_PROGRESS_BAR

FOCUSABLE = pyatspi.STATE_FOCUSABLE
FOCUSED = pyatspi.STATE_FOCUSED
ENABLED = pyatspi.STATE_ENABLED
SENSITIVE = pyatspi.STATE_SENSITIVE
CHECKABLE = pyatspi.STATE_CHECKABLE
CHECKED = pyatspi.STATE_CHECKED
SELECTABLE = pyatspi.STATE_SELECTABLE
SELECTED = pyatspi.STATE_SELECTED
BUSY = pyatspi.STATE_BUSY

# Roles a person acts on: each must carry a name.
USABLE = (PUSH, CHECK, RADIO, ENTRY, ITEM, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_LINK,
          pyatspi.ROLE_TOGGLE_BUTTON)
# The action each usable role offers.
ACTIONS = {PUSH: "press", CHECK: "press", RADIO: "press", ITEM: "click", ENTRY: "activate"}


class C:
    """A control a reader must find: its role, its name (a language id, or a function of the
    language's texts), states it must have and states it must not have."""

    def __init__(self, role, name, has=(), lacks=()):
        self.role, self.name, self.has, self.lacks = role, name, set(has), set(lacks)

    def text(self, texts):
        return self.name(texts) if callable(self.name) else texts[self.name]


class Case:
    """One page or dialog: the buttons to press (by language id) to reach it from the main
    window, the window's role and name, the controls, and the button that leaves it."""

    def __init__(self, what, press, role, title, controls, leave=None, then=None):
        self.what, self.press, self.role, self.title = what, press, role, title
        self.controls, self.leave, self.then = controls, leave, then


FIRST_START = Case(
    "first start, install offered", [], pyatspi.ROLE_FRAME, "STRING_GAME_TITLE", [
        C(PUSH, "STRING_SETTING", {FOCUSABLE, ENABLED, SENSITIVE}),
        C(PUSH, "STRING_ACC_MINIMIZE", {FOCUSABLE, ENABLED}),
        C(PUSH, "STRING_ACC_CLOSE", {FOCUSABLE, ENABLED}),
        C(LABEL, "STRING_SET_PATH", lacks={FOCUSABLE}),
        C(PUSH, "STRING_INSTALL_CHANGE", {FOCUSABLE, ENABLED}),
        C(PUSH, "STRING_GET_GAME", {FOCUSABLE, ENABLED, SENSITIVE}),
    ])

INSTALL_WINDOW = Case(
    "install window", ["STRING_INSTALL_CHANGE"], pyatspi.ROLE_DIALOG, "STRING_INSTALL_GAME", [
        C(LABEL, "STRING_INSTALL_GAME"),
        C(LABEL, "STRING_INSTALL_DIRECTORY"),
        C(PUSH, "STRING_INSTALL_CHANGE", {FOCUSABLE, ENABLED}),
        C(PUSH, "STRING_INSTALL_INSTALL", {FOCUSABLE, ENABLED}),
        C(PUSH, "STRING_ACC_CLOSE", {FOCUSABLE, ENABLED}),
    ], leave="STRING_ACC_CLOSE")


def open_details(test, launcher, dialog, texts):
    """The details link shows the detail in the text's place; the change reaches the reader."""
    details = test.control(dialog, PUSH, texts["STRING_ERROR_DETAILS"])
    test.assertTrue(details.queryAction().doAction(0))
    test.assertTrue(wait_until(lambda: not find_all(dialog, LABEL,
                                                    texts["STRING_ERROR_SERVER_NOT_FOUND"])),
                    describe(dialog))
    detail = wait_until(lambda: [n for n in find_all(dialog, LABEL)
                                 if "server-not-found" in (n.name or "")])
    test.assertTrue(detail, describe(dialog))


SERVER_NOT_FOUND = Case(
    "message box with details", ["STRING_GET_GAME"], pyatspi.ROLE_DIALOG, "STRING_ERROR_NOTICE", [
        C(LABEL, "STRING_ERROR_SERVER_NOT_FOUND"),
        C(PUSH, "STRING_ACC_CLOSE", {FOCUSABLE, ENABLED}),
        C(PUSH, "STRING_ERROR_DETAILS", {FOCUSABLE, ENABLED}),
        C(PUSH, "STRING_CANCEL", {FOCUSABLE, ENABLED}, lacks={FOCUSED}),
        # The default answer has the focus: Enter gives it.
        C(PUSH, "STRING_ERROR_RETRY", {FOCUSABLE, ENABLED, FOCUSED}),
    ], leave="STRING_ACC_CLOSE", then=open_details)


def visit_sections(test, launcher, dialog, texts):
    """Each section of the list is selected through its action, and only that one."""
    ids = ("STRING_TAB_NORMAL", "STRING_TAB_RESOURCE", "STRING_TAB_VERSION")
    for wanted in reversed(ids):
        item = test.control(dialog, ITEM, texts[wanted])
        test.assertTrue(item.queryAction().doAction(0))
        test.assertTrue(wait_until(lambda: SELECTED in states(item)), wanted)
        for other in ids:
            if other != wanted:
                test.assertNotIn(SELECTED, states(test.control(dialog, ITEM, texts[other])), other)


SETTINGS = Case(
    "settings window", ["STRING_SETTING"], pyatspi.ROLE_DIALOG, "STRING_SETTING", [
        C(PUSH, "STRING_ACC_CLOSE", {FOCUSABLE}),
        # The sections, named by their words, the first one selected.
        C(ITEM, "STRING_TAB_NORMAL", {SELECTABLE, SELECTED}),
        C(ITEM, "STRING_TAB_RESOURCE", {SELECTABLE}, lacks={SELECTED}),
        C(ITEM, "STRING_TAB_VERSION", {SELECTABLE}, lacks={SELECTED}),
        # General.
        C(CHECK, "STRING_START_CHECKBOX", {CHECKABLE, FOCUSABLE, ENABLED}),
        C(RADIO, "STRING_SHUT_OPTION_EXIT", {CHECKABLE, FOCUSABLE}),
        C(RADIO, "STRING_AUTO_DOWNLOAD_ON", {CHECKABLE, CHECKED}),
        C(RADIO, "STRING_AUTO_DOWNLOAD_OFF", {CHECKABLE}, lacks={CHECKED}),
        C(RADIO, "STRING_DOWNLOAD_NOLIMIT", {CHECKABLE, CHECKED}),
        C(RADIO, "STRING_ACC_SPEED_LIMIT", {CHECKABLE}, lacks={CHECKED}),
        C(ENTRY, "STRING_DOWNLOAD_LIMIT", {pyatspi.STATE_SINGLE_LINE}),
        C(ENTRY, "STRING_PREDLC_LIMIT", {pyatspi.STATE_SINGLE_LINE}),
        # Game files.
        C(LABEL, "STRING_RESOURCE_REPAIR"),
        C(PUSH, "STRING_RESOURCE_FIND", {FOCUSABLE}),
        C(PUSH, "STRING_RESOURCE_ONCE_REPAIR", {FOCUSABLE}),
        # Version.
        C(PUSH, "STRING_VERSION_LAUNCHER_UPDATE", {FOCUSABLE}),
        C(PUSH, "STRING_AGREEMENT", {FOCUSABLE}),
        C(PUSH, "STRING_PRIVACY", {FOCUSABLE}),
        C(PUSH, "STRING_CANCEL", {FOCUSABLE, ENABLED}),
        C(PUSH, "STRING_CONFIRM", {FOCUSABLE, ENABLED}),
    ], leave="STRING_CANCEL", then=visit_sections)

CLOSE_QUESTION = Case(
    "close question", ["STRING_ACC_CLOSE"], pyatspi.ROLE_DIALOG, "STRING_NOTICE", [
        C(LABEL, "STRING_SHUT_OPTION_NOTICE"),
        # Without a tray here, keeping the launcher means the taskbar; that is the first choice.
        C(RADIO, "STRING_SHUT_OPTION_MINIMIZE", {CHECKABLE, CHECKED, FOCUSABLE}),
        C(RADIO, "STRING_SHUT_OPTION_EXIT", {CHECKABLE, FOCUSABLE}, lacks={CHECKED}),
        C(PUSH, "STRING_CONFIRM", {FOCUSABLE, ENABLED, FOCUSED}),
        C(PUSH, "STRING_ACC_CLOSE", {FOCUSABLE}),
    ], leave="STRING_ACC_CLOSE")

# In this order: the close question is asked only once, on the first close.
WITHOUT_SERVERS = [FIRST_START, INSTALL_WINDOW, SERVER_NOT_FOUND, SETTINGS, CLOSE_QUESTION]


class Reader(unittest.TestCase):
    """Reading the cases with one launcher."""

    def control(self, window, role, name):
        found = wait_until(lambda: find_all(window, role, name), 30)
        self.assertTrue(found, f"no {role} named {name!r} in "
                               f"{describe(window)}")
        return found[0]

    def window_of(self, app, role, title):
        def find():
            for w in top_windows(app):
                if w.getRole() == role and w.name == title and pyatspi.STATE_SHOWING in states(w):
                    return w
            return None
        window = wait_until(find)
        self.assertIsNotNone(window, f"no {role} named {title!r}: " +
                             repr([(w.getRoleName(), w.name) for w in top_windows(app)]))
        return window

    def check_window(self, window, case, texts):
        """The controls of the case, and no usable control without a name or its action."""
        for c in case.controls:
            name = c.text(texts)
            node = self.control(window, c.role, name)
            with self.subTest(control=name):
                s = states(node)
                self.assertLessEqual(c.has, s, f"{name}: {s}")
                self.assertFalse(c.lacks & s, f"{name}: {s}")
                if c.role in ACTIONS:
                    action = node.queryAction()
                    self.assertEqual(action.nActions, 1, name)
                    self.assertEqual(action.getName(0), ACTIONS[c.role], name)
        unnamed = [n.getRoleName() for n, _ in walk_usable(window) if not n.name]
        self.assertEqual(unnamed, [], f"unnamed controls in {case.what}")

    def read(self, app, main, launcher, case, texts):
        with self.subTest(case=case.what):
            for step in case.press:
                windows = [w for w in top_windows(app) if pyatspi.STATE_SHOWING in states(w)]
                button = wait_until(lambda: [n for w in windows
                                             for n in find_all(w, PUSH, texts[step])])
                self.assertTrue(button, f"no button {texts[step]!r} to reach {case.what}")
                self.assertTrue(button[0].queryAction().doAction(0))
            window = self.window_of(app, case.role, texts[case.title])
            self.check_window(window, case, texts)
            if case.then:
                case.then(self, launcher, window, texts)
            if case.leave:
                self.assertTrue(self.control(window, PUSH, texts[case.leave])
                                .queryAction().doAction(0))
                self.assertTrue(wait_until(lambda: pyatspi.STATE_SHOWING not in states(window)
                                           or window.getRole() == pyatspi.ROLE_INVALID),
                                f"{case.what} stayed open")
            return window


def walk_usable(window):
    return [(n, d) for n, d in walk(window) if n.getRole() in USABLE]


class PagesAndDialogsWithoutServersTest(Reader):
    @classmethod
    def setUpClass(cls):
        cls.xvfb = Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()

    def check_language(self, language):
        texts = language_texts(language)
        launcher = Launcher(self.xvfb.display, language)
        self.addCleanup(launcher.stop)
        app = launcher.application()
        self.assertIsNotNone(app, "the launcher never appeared on the accessibility bus:\n" +
                             launcher.output())
        main = self.window_of(app, pyatspi.ROLE_FRAME, texts["STRING_GAME_TITLE"])
        for case in WITHOUT_SERVERS:
            self.read(app, main, launcher, case, texts)

    def test_in_english(self):
        self.check_language("en")

    def test_in_thai(self):
        self.check_language("th")


class SlowServers(demo_lib.Servers):
    """The demo's servers with slowed mirrors, so that a download runs long enough to be read,
    paused and resumed."""

    def nginx_conf(self):
        conf = super().nginx_conf()
        game = "    root %s;\n    location / { }" % self.content_root
        pre = "    root %s;\n    location / { }" % self.pre_root
        assert game in conf and pre in conf
        slow = "    root %s;\n    location / { limit_rate %s; }"
        return (conf.replace(game, slow % (self.content_root, "32k"))
                .replace(pre, slow % (self.pre_root, "2k")))


def tool(*parts):
    return os.path.join(BUILD, *parts)


def run(argv):
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=300)
    if result.returncode != 0:
        raise RuntimeError(f"{argv[:2]} failed: {result.stdout[-2000:]}")


class PagesWithServersTest(Reader):
    """Install, pause and resume, ready to play, and the pre-download, read in English and
    Arabic, each language with a launcher and game of its own against the same servers."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="arden-a11y-servers-")
        cls.procs = demo_lib.ProcessGroup(os.path.join(cls.work, "logs"))
        cls.xvfb = Xvfb()
        try:
            cls.servers = SlowServers(os.path.join(cls.work, "servers"), cls.procs, SOURCE)
            cls.servers.start()
            cls.releases = os.path.join(cls.work, "releases")
            files = demo_lib.game_files(1048576)
            for index, (name, version) in enumerate((("v1", "10077_1_0"), ("v2", "10077_2_0"))):
                demo_lib.write_release(os.path.join(cls.releases, name),
                                       tool("tools", "demo_game", "TORV.exe"), version, name,
                                       files, index)
            launcher = os.path.join(cls.releases, "launcher")
            os.makedirs(launcher)
            shutil.copy2(os.environ["ARDEN_LAUNCHER_EXE"], os.path.join(launcher, "launcher.exe"))
            arden = tool("tools", "arden", "arden")
            run([arden, "publish", "--release", os.path.join(cls.releases, "v1"), "--version",
                 "10077_1_0", "--out", cls.servers.game_root])
            run([arden, "publish", "--release", launcher, "--version", "1.0.0", "--out",
                 cls.servers.launcher_root, "--launcher"])
            # The next version waits on the pre-download mirror until a test offers it.
            run([arden, "publish", "--release", os.path.join(cls.releases, "v2"), "--version",
                 "10077_2_0", "--out", cls.servers.pre_root, "--previous",
                 os.path.join(cls.releases, "v1") + ":10077_1_0"])
            cls.servers.set_gate(predownload=False)
        except Exception:
            cls.procs.stop_all()
            cls.xvfb.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.procs.stop_all()
        cls.xvfb.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def start(self, language):
        def prepare(folder):
            run([os.path.join(folder, "launcher.exe"), "make_version", "1.0.0"])
        launcher = Launcher(self.xvfb.display, language,
                            config=self.servers.launcher_config("test_ca.pem"),
                            files={self.servers.ca_path: "test_ca.pem"}, prepare=prepare,
                            env_extra={"ARDEN_DEMO_GAME_LOG": os.path.join(self.work, "game.log")})
        self.addCleanup(launcher.stop)
        app = launcher.application()
        self.assertIsNotNone(app, "the launcher never appeared on the accessibility bus:\n" +
                             launcher.output())
        return launcher, app

    def press(self, window, name):
        self.assertTrue(self.control(window, PUSH, name).queryAction().doAction(0), name)

    def bar(self, main, busy):
        """The progress bar once it runs (busy, a value between its ends) or stands still."""
        def find():
            for node in find_all(main, BAR):
                value = node.queryValue()
                if (BUSY in states(node)) == busy and (not busy or (
                        value.minimumValue < value.currentValue < value.maximumValue)):
                    return node
            return None
        found = wait_until(find, 120)
        self.assertIsNotNone(found, f"no {'busy' if busy else 'still'} progress bar: "
                                    f"{describe(main)}")
        return found

    def check_language(self, language):
        texts = language_texts(language)
        launcher, app = self.start(language)
        main = self.window_of(app, pyatspi.ROLE_FRAME, texts["STRING_GAME_TITLE"])
        # Install into the folder the page shows.
        self.press(main, texts["STRING_GET_GAME"])
        setup = wait_until(lambda: [w for w in top_windows(app)
                                    if w.name == texts["STRING_INSTALL_GAME"]
                                    and pyatspi.STATE_SHOWING in states(w)], 20)
        if setup:
            self.press(setup[0], texts["STRING_INSTALL_INSTALL"])

        with self.subTest(page="downloading"):
            bar = self.bar(main, busy=True)
            self.assertIn(ENABLED, states(bar))
            self.assertEqual(bar.name, texts["STRING_ACC_DOWNLOAD_PROGRESS"])
            pause = self.control(main, PUSH, texts["STRING_ACC_PAUSE"])
            self.assertLessEqual({FOCUSABLE, ENABLED}, states(pause))
            self.assertEqual(pause.queryAction().getName(0), "press")
            self.assertFalse(find_all(main, PUSH, texts["STRING_ACC_RESUME"]))

        # Everything else about the download is read while it is paused, so that it cannot end
        # before the reading does.
        with self.subTest(page="paused"):
            self.press(main, texts["STRING_ACC_PAUSE"])
            resume = self.control(main, PUSH, texts["STRING_ACC_RESUME"])
            self.assertTrue(wait_until(lambda: ENABLED in states(resume), 30))
            bar = self.bar(main, busy=False)
            self.assertFalse(find_all(main, PUSH, texts["STRING_ACC_PAUSE"]))
            # Closing now asks first; the question is read, and Cancel keeps the download.
            self.read(app, main, launcher, CLOSE_DURING_DOWNLOAD, texts)
            self.press(main, texts["STRING_ACC_RESUME"])
            self.control(main, PUSH, texts["STRING_ACC_PAUSE"])
            self.bar(main, busy=True)

        with self.subTest(page="ready to play"):
            # While the download runs the game button reads the same, but cannot be pressed.
            play = wait_until(lambda: [b for b in find_all(main, PUSH, texts["STRING_START_GAME"])
                                       if ENABLED in states(b)], 240)
            self.assertTrue(play, describe(main))
            self.assertLessEqual({FOCUSABLE, ENABLED, SENSITIVE}, states(play[0]))
            self.assertFalse(find_all(main, BAR), "a progress bar is left on the ready page")
            self.assertFalse(find_all(main, PUSH, texts["STRING_ACC_PAUSE"]))

        with self.subTest(page="pre-download offered"):
            self.servers.set_gate(predownload=True)
            bus = demo_lib.Bus(os.path.join(launcher.env["XDG_RUNTIME_DIR"], "ardenvale", "bus"))
            asked = [0.0]

            def offered():
                # The tray's "show and check" makes the launcher look for it now.
                if time.monotonic() - asked[0] > 10:
                    asked[0] = time.monotonic()
                    bus.send_launcher(MSG_SHOW, SHOW_AND_CHECK, 0)
                return find_all(main, PUSH, texts["STRING_ACC_PREDLC_START"])
            start = wait_until(offered, 120)
            self.assertTrue(start, describe(main))
            self.assertLessEqual({FOCUSABLE, ENABLED}, states(start[0]))
            self.control(main, LABEL, texts["STRING_PREDLC_TITLE"])
            self.control(main, LABEL, texts["STRING_PREDLC_BEFORE"])
            self.assertTrue(start[0].queryAction().doAction(0))

        with self.subTest(page="pre-download window"):
            window = self.window_of(app, pyatspi.ROLE_DIALOG, texts["STRING_PREDLC_WND_TITLE"])
            self.check_window(window, PREDOWNLOAD_WINDOW, texts)
            self.press(window, texts["STRING_CONFIRM"])

        with self.subTest(page="pre-download running"):
            self.control(main, PUSH, texts["STRING_ACC_PAUSE"])
            self.bar(main, busy=True)
            self.press(main, texts["STRING_ACC_PAUSE"])
            self.control(main, PUSH, texts["STRING_ACC_RESUME"])
            self.bar(main, busy=False)

    def test_in_english(self):
        self.check_language("en")

    def test_in_arabic(self):
        self.check_language("ar")


PREDOWNLOAD_WINDOW = Case(
    "pre-download window", [], pyatspi.ROLE_DIALOG, "STRING_PREDLC_WND_TITLE", [
        C(LABEL, "STRING_PREDLC_WND_TITLE"),
        C(LABEL, "STRING_PREDLC_WND_INFO"),
        C(PUSH, "STRING_ACC_CLOSE", {FOCUSABLE, ENABLED}),
        C(PUSH, "STRING_CANCEL", {FOCUSABLE, ENABLED}),
        C(PUSH, "STRING_CONFIRM", {FOCUSABLE, ENABLED}),
    ])

CLOSE_DURING_DOWNLOAD = Case(
    "close question during a download", ["STRING_ACC_CLOSE"], pyatspi.ROLE_DIALOG,
    "STRING_NOTICE", [
        C(LABEL, "STRING_CLOSE_CONFIRM_FOR_DOWNLOAD"),
        C(PUSH, "STRING_CANCEL", {FOCUSABLE, ENABLED}),
        C(PUSH, "STRING_CONFIRM", {FOCUSABLE, ENABLED}),
        C(PUSH, "STRING_ACC_CLOSE", {FOCUSABLE, ENABLED}),
    ], leave="STRING_CANCEL")

# Bus messages of the tray: show the window and check for updates.
MSG_SHOW = 2026
SHOW_AND_CHECK = 2

if __name__ == "__main__":
    unittest.main(verbosity=2)
