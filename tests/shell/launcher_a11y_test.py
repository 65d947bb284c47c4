#!/usr/bin/env python3
"""The real launcher read by an assistive technology: its windows' accessible trees over AT-SPI
(roles, names in two languages, states, actions, extents), the settings window opened through a
button's accessible action, and the keyboard focus moved with real key presses.

Runs under its own session bus (dbus-run-session), which starts the accessibility bus on demand,
and its own Xvfb. Needs ARDEN_LAUNCHER_EXE and ARDEN_SOURCE_DIR; ARDEN_A11Y_OUT receives a picture
of the focus ring."""

import os
import subprocess
import unittest

import pyatspi

from a11y_support import (Launcher, Xvfb, control_with_name, find_all, language_texts, states,
                          walk, wait_until, window_named)

OUT = os.environ.get("ARDEN_A11Y_OUT", "")


class LauncherAccessibilityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb = Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()

    def start(self, language):
        launcher = Launcher(self.xvfb.display, language)
        self.addCleanup(launcher.stop)
        app = launcher.application()
        self.assertIsNotNone(app, "the launcher never appeared on the accessibility bus:\n" +
                             launcher.output())
        main = wait_until(lambda: window_named(app))
        self.assertIsNotNone(main, "no window with buttons in the accessible tree")
        return launcher, app, main

    def check_main_window(self, language):
        texts = language_texts(language)
        launcher, app, main = self.start(language)
        settings = wait_until(
            lambda: control_with_name(main, pyatspi.ROLE_PUSH_BUTTON, texts["STRING_SETTING"]))
        self.assertIsNotNone(settings, f"no push button named {texts['STRING_SETTING']!r}: " +
                             repr([(n.getRoleName(), n.name) for n, _ in walk(main)]))
        # On a first start the game button installs the game.
        # (it may read otherwise for a moment while the start-up settles).
        play = wait_until(
            lambda: control_with_name(main, pyatspi.ROLE_PUSH_BUTTON, texts["STRING_GET_GAME"]))
        self.assertIsNotNone(play, "the game button is not named by its text")
        for button in (settings, play):
            s = states(button)
            for wanted in (pyatspi.STATE_FOCUSABLE, pyatspi.STATE_ENABLED, pyatspi.STATE_SENSITIVE,
                           pyatspi.STATE_SHOWING, pyatspi.STATE_VISIBLE):
                self.assertIn(wanted, s, f"{button.name}: {s}")
            action = button.queryAction()
            self.assertEqual(action.nActions, 1)
            self.assertEqual(action.getName(0), "press")
        # Extents on the screen, inside the window.
        frame = main.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        box = settings.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        self.assertGreater(box.width, 0)
        self.assertGreater(box.height, 0)
        self.assertGreaterEqual(box.x, frame.x)
        self.assertGreaterEqual(box.y, frame.y)
        self.assertLessEqual(box.x + box.width, frame.x + frame.width)
        self.assertLessEqual(box.y + box.height, frame.y + frame.height)
        # No control a person can press is without a name.
        unnamed = [n.getRoleName() for n, _ in walk(main)
                   if n.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX,
                                      pyatspi.ROLE_RADIO_BUTTON) and not n.name]
        self.assertEqual(unnamed, [])
        return launcher, app, main, settings, texts

    def test_main_window_in_english(self):
        self.check_main_window("en")

    def test_settings_button_opens_the_settings_window_with_its_options(self):
        launcher, app, main, settings, texts = self.check_main_window("de")
        self.assertTrue(settings.queryAction().doAction(0))
        dialog = wait_until(lambda: next(
            (w for w in (app.getChildAtIndex(i) for i in range(app.childCount))
             if w is not None and w != main and find_all(w, pyatspi.ROLE_RADIO_BUTTON)), None))
        self.assertIsNotNone(dialog, "no settings window with radio buttons after the action")
        self.assertEqual(dialog.getRole(), pyatspi.ROLE_DIALOG)
        radios = find_all(dialog, pyatspi.ROLE_RADIO_BUTTON)
        checks = find_all(dialog, pyatspi.ROLE_CHECK_BOX)
        self.assertGreaterEqual(len(radios), 2)
        self.assertGreaterEqual(len(checks), 1)
        for control in radios + checks:
            self.assertTrue(control.name, "an option without a name")
            self.assertIn(pyatspi.STATE_CHECKABLE, states(control))
        # German names, and of each pair of radio buttons one is checked.
        self.assertIn(texts["STRING_START_CHECKBOX"], [c.name for c in checks])
        self.assertTrue(any(pyatspi.STATE_CHECKED in states(r) for r in radios))
        self.assertTrue(any(pyatspi.STATE_CHECKED not in states(r) for r in radios))
        events = []

        def record(event):
            events.append((event.type, event.source.name if event.source else "", event.detail1))
        pyatspi.Registry.registerEventListener(record, "object:state-changed:checked")
        self.addCleanup(pyatspi.Registry.deregisterEventListener, record,
                        "object:state-changed:checked")
        # Pressing an unchecked radio button checks it; the change is announced and read back.
        target = next(r for r in radios if pyatspi.STATE_CHECKED not in states(r)
                      and pyatspi.STATE_SHOWING in states(r))
        self.assertTrue(target.queryAction().doAction(0))
        self.assertTrue(wait_until(lambda: pyatspi.STATE_CHECKED in states(target)))
        self.assertTrue(wait_until(lambda: ("object:state-changed:checked", target.name, 1) in events),
                        events)
        # The section list: its items are clicked through their action and then read as selected.
        sections = find_all(dialog, pyatspi.ROLE_LIST_ITEM)
        self.assertGreaterEqual(len(sections), 2)
        self.assertEqual(sections[-1].queryAction().getName(0), "click")
        self.assertTrue(sections[-1].queryAction().doAction(0))
        self.assertTrue(wait_until(lambda: pyatspi.STATE_SELECTED in states(sections[-1])))

    def test_the_install_button_opens_a_dialog_read_in_arabic(self):
        texts = language_texts("ar")
        launcher, app, main = self.start("ar")
        install = wait_until(
            lambda: control_with_name(main, pyatspi.ROLE_PUSH_BUTTON, texts["STRING_GET_GAME"]))
        self.assertIsNotNone(install, "no install button named in Arabic")
        self.assertTrue(install.queryAction().doAction(0))
        # Without a game server here the launcher says so in a message box before any folder
        # question; either way a dialog opens whose every button is named.
        dialog = wait_until(lambda: next(
            (w for w in (app.getChildAtIndex(i) for i in range(app.childCount))
             if w is not None and w != main and w.getRole() == pyatspi.ROLE_DIALOG
             and find_all(w, pyatspi.ROLE_PUSH_BUTTON)), None))
        self.assertIsNotNone(dialog, "no dialog after the action")
        buttons = find_all(dialog, pyatspi.ROLE_PUSH_BUTTON)
        self.assertTrue(all(b.name for b in buttons), [b.name for b in buttons])
        self.assertIn(texts["STRING_ACC_CLOSE"], [b.name for b in buttons])
        self.assertTrue(any(n.name for n in find_all(dialog, pyatspi.ROLE_LABEL)))
        # A message box's default button has the focus, so Enter would answer with it.
        self.assertTrue(any(pyatspi.STATE_FOCUSED in states(b) for b in buttons))
        # The close button, named only for readers, closes the dialog through its action.
        close = control_with_name(dialog, pyatspi.ROLE_PUSH_BUTTON, texts["STRING_ACC_CLOSE"])
        self.assertTrue(close.queryAction().doAction(0))
        self.assertTrue(wait_until(lambda: not any(
            w is not None and w.getRole() == pyatspi.ROLE_DIALOG and
            pyatspi.STATE_SHOWING in states(w)
            for w in (app.getChildAtIndex(i) for i in range(app.childCount)))))

    def test_tab_moves_the_focus_and_the_ring_is_drawn(self):
        texts = language_texts("en")
        launcher, app, main = self.start("en")
        env = dict(os.environ, DISPLAY=self.xvfb.display)
        window_id = wait_until(lambda: subprocess.run(
            ["xdotool", "search", "--name", "^Launcher$"], env=env, capture_output=True,
            text=True).stdout.split())
        self.assertTrue(window_id, "the launcher's window is not on the display")
        # No window manager here: give the window the input focus directly.
        subprocess.run(["xdotool", "windowfocus", "--sync", window_id[0]], env=env, check=True)
        before = os.path.join(launcher.root, "before.png")
        subprocess.run(["import", "-window", "root", before], env=env, check=True)

        def focused():
            return [n for n, _ in walk(main) if n.getRole() != pyatspi.ROLE_PANEL
                    and pyatspi.STATE_FOCUSED in states(n)]
        seen = []
        for _ in range(12):
            subprocess.run(["xdotool", "key", "Tab"], env=env, check=True)
            now = wait_until(lambda: focused() and focused()[0].name not in seen[-1:] and focused())
            self.assertTrue(now, "Tab gave no control the focus")
            self.assertTrue(now[0].name, "Tab reached a control without a name")
            seen.append(now[0].name)
            if now[0].name == texts["STRING_GET_GAME"]:
                break
        self.assertIn(texts["STRING_GET_GAME"], seen)
        play = focused()[0]
        box = play.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        after = os.path.join(launcher.root, "after.png")
        crop = f"{box.width}x{box.height}+{box.x}+{box.y}"

        def ring_drawn():
            subprocess.run(["import", "-window", "root", after], env=env, check=True)
            diff = subprocess.run(["compare", "-metric", "AE", "-fuzz", "6%",
                                   before + "[" + crop + "]", after + "[" + crop + "]", "null:"],
                                  env=env, capture_output=True, text=True)
            return int(float(diff.stderr.split()[0] or 0)) > 2 * (box.width + box.height)
        self.assertTrue(wait_until(ring_drawn), "the focused button looks as before")
        if OUT:
            subprocess.run(["convert", after, "-crop", crop, "+repage", OUT], env=env, check=True)

        # Enter presses the focused button: a dialog opens (without a server here, the message
        # box saying so) with its default button focused; Escape closes it again.
        def dialogs():
            return [w for w in (app.getChildAtIndex(i) for i in range(app.childCount))
                    if w is not None and w.getRole() == pyatspi.ROLE_DIALOG
                    and pyatspi.STATE_SHOWING in states(w) and find_all(w, pyatspi.ROLE_PUSH_BUTTON)]
        subprocess.run(["xdotool", "key", "Return"], env=env, check=True)
        opened = wait_until(dialogs)
        self.assertTrue(opened, "Enter on the focused install button opened nothing")
        self.assertTrue(wait_until(lambda: any(pyatspi.STATE_FOCUSED in states(b)
                                               for b in find_all(opened[0], pyatspi.ROLE_PUSH_BUTTON))))
        dialog_id = wait_until(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^MsgBox$|^SetupPathForm$"], env=env,
            capture_output=True, text=True).stdout.split())
        if dialog_id:
            subprocess.run(["xdotool", "windowfocus", "--sync", dialog_id[0]], env=env, check=True)
        subprocess.run(["xdotool", "key", "Escape"], env=env, check=True)
        self.assertTrue(wait_until(lambda: not dialogs()), "Escape left the dialog open")


if __name__ == "__main__":
    unittest.main(verbosity=2)
