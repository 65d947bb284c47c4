#!/usr/bin/env python3
"""Shows that the fit checks on the built skin package fail when a text no longer fits.

Each case spoils a copy of the real package (a narrower label, a lower box) or of the language
tables (a run-time text grown too long) and expects the check to name the control.

usage: test_skin_fit.py --arden PATH --package resources.zip --entries skin_entries.txt
"""

import argparse
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
LANG_DIR = HERE.parents[1] / "resources" / "lang"
THEME = "resources/themes/default/"
ARGS = None


def spoil(path, old, new):
    text = path.read_text(encoding="utf-8")
    assert old in text, f"{old!r} not in {path}"
    path.write_text(text.replace(old, new, 1), encoding="utf-8")


class SkinFitTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def unpack(self):
        folder = self.root / "skin"
        shutil.rmtree(folder, ignore_errors=True)
        with zipfile.ZipFile(ARGS.package) as z:
            z.extractall(folder)
        return folder

    def check(self, package, *extra):
        return subprocess.run([ARGS.arden, "skin", "check", str(package), *extra],
                              capture_output=True, text=True)

    def test_unspoiled_package_fits(self):
        r = self.check(self.unpack(), "--fit", "--scales", "100")
        self.assertEqual(r.returncode, 0, r.stdout)

    def test_layout_faults_are_named(self):
        cases = [
            ("title column too narrow", "setting/tab_page1.xml",
             'width="auto" maxwidth="216"/>\n          <Control name="repair_tip"',
             'width="auto" maxwidth="60"/>\n          <Control name="repair_tip"',
             '"label_repair" cut: needs'),
            ("pre-download message too low", "predlc/skin.xml",
             'align="left,top"\n             height="100"', 'align="left,top"\n             height="20"',
             '"content" loses'),
            ("headline too low", "msgbox/skin.xml", 'font="dialog_title"',
             'font="dialog_title" height="10"', '"title" overflows'),
        ]
        for what, layout, old, new, expected in cases:
            with self.subTest(what):
                folder = self.unpack()
                spoil(folder / (THEME + layout), old, new)
                r = self.check(folder, "--fit", "--scales", "100")
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(expected, r.stdout)
                # Without --fit the same package is sound: the problem is the fit alone.
                self.assertEqual(self.check(folder).returncode, 0)

    def test_run_time_text_too_long_is_named(self):
        lang = self.root / "lang"
        shutil.copytree(LANG_DIR, lang)
        table = lang / "de.ini"
        spoil(table, "STRING_DOWNLOAD_ASSET=",
              "STRING_DOWNLOAD_ASSET=" + "Spielressourcen werden heruntergeladen, " * 4)
        cmd = [sys.executable, str(HERE / "preview_skin.py"), "--check", "--arden", ARGS.arden,
               "--entries", ARGS.entries, "--lang-dir", str(lang), "--lang", "de",
               "--scales", "100"]
        r = subprocess.run(cmd, capture_output=True, text=True)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn('preview_download.xml [de 100%]: "text_download_info" cut', r.stdout)
        shutil.copy(LANG_DIR / "de.ini", table)
        r = subprocess.run(cmd, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--arden", required=True)
    ap.add_argument("--package", required=True)
    ap.add_argument("--entries", required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
