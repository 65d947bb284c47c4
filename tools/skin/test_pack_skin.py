#!/usr/bin/env python3
"""Tests of pack_skin.py on small real folder trees."""

import os
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

PACKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pack_skin.py")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def pack(*args):
    return subprocess.run([sys.executable, PACKER, *args], capture_output=True, text=True)


class PackSkinTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.theme = os.path.join(self.root, "src", "themes", "default")
        write(os.path.join(self.theme, "global.xml"), b"<Global/>\n")
        write(os.path.join(self.theme, "main", "skin.xml"), b"<Window><Box/></Window>\n" * 40)
        write(os.path.join(self.theme, "main", "notes.txt"), b"not part of a skin")
        self.png = os.path.join(self.root, "bin", "main", "img_bg.png")
        write(self.png, b"\x89PNG fake bytes")
        self.list = os.path.join(self.root, "entries.txt")
        with open(self.list, "w", encoding="utf-8") as f:
            f.write(f"resources/themes/default/main/img_bg.png\t{self.png}\n")

    def tearDown(self):
        self.tmp.cleanup()

    def args(self, out):
        return [out, "--list", self.list, "--map", f"resources/themes/default={self.theme}"]

    def test_package_is_deflated_sorted_and_reproducible(self):
        first = os.path.join(self.root, "a.zip")
        second = os.path.join(self.root, "b.zip")
        self.assertEqual(pack(*self.args(first)).returncode, 0)
        # Newer file times must not change the package.
        later = time.time() + 3600
        os.utime(self.png, (later, later))
        self.assertEqual(pack(*self.args(second)).returncode, 0)
        with open(first, "rb") as a, open(second, "rb") as b:
            self.assertEqual(a.read(), b.read())
        with zipfile.ZipFile(first) as z:
            names = z.namelist()
            self.assertEqual(names, sorted(names))
            self.assertEqual(names, ["resources/themes/default/global.xml",
                                     "resources/themes/default/main/img_bg.png",
                                     "resources/themes/default/main/skin.xml"])
            for info in z.infolist():
                self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED)
                self.assertEqual(info.date_time, (1980, 1, 1, 0, 0, 0))
            self.assertEqual(z.read("resources/themes/default/main/img_bg.png"), b"\x89PNG fake bytes")

    def test_refuses_bad_input_and_writes_nothing(self):
        out = os.path.join(self.root, "out.zip")
        other = os.path.join(self.root, "other", "img_bg.png")
        write(other, b"other bytes")
        cases = [
            ("same entry from two files", f"resources/themes/default/main/img_bg.png\t{other}\n"),
            ("entry outside resources/", f"themes/default/x.png\t{other}\n"),
            ("entry climbing out", f"resources/../x.png\t{other}\n"),
            ("missing file", f"resources/themes/default/y.png\t{other}.gone\n"),
            ("line without a path", "resources/themes/default/y.png\n"),
        ]
        for what, line in cases:
            with self.subTest(what):
                bad = os.path.join(self.root, "bad.txt")
                with open(bad, "w", encoding="utf-8") as f:
                    f.write(line)
                r = pack(*self.args(out), "--list", bad)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("pack_skin:", r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_required_entry_missing_fails(self):
        out = os.path.join(self.root, "out.zip")
        r = pack(*self.args(out), "--require", "resources/themes/default/msgbox/skin.xml")
        self.assertEqual(r.returncode, 1)
        self.assertIn("resources/themes/default/msgbox/skin.xml", r.stderr)
        self.assertFalse(os.path.exists(out))
        r = pack(*self.args(out), "--require", "resources/themes/default/main/skin.xml")
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    unittest.main()
