#!/usr/bin/env python3
"""Tests of check_lang_tables.py on copies of the real language tables, each spoiled one way."""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
CHECKER = HERE / "check_lang_tables.py"
LANG_DIR = HERE.parents[1] / "resources" / "lang"


def run(lang_dir):
    return subprocess.run([sys.executable, str(CHECKER), str(lang_dir)], capture_output=True,
                          text=True)


def replace_line(path, key, new_line):
    lines = path.read_text(encoding="utf-8").split("\n")
    hits = [i for i, line in enumerate(lines) if line.split("=")[0].strip() == key]
    assert hits, f"{key} not in {path.name}"
    if new_line is None:
        del lines[hits[0]]
    else:
        lines[hits[0]] = new_line
    path.write_text("\n".join(lines), encoding="utf-8")


class CheckLangTablesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name) / "lang"
        shutil.copytree(LANG_DIR, self.dir)

    def tearDown(self):
        self.tmp.cleanup()

    def test_real_tables_pass(self):
        r = run(self.dir)
        self.assertEqual(r.returncode, 0, r.stdout)

    def test_each_fault_is_named(self):
        cases = [
            ("id missing", "de.ini", "STRING_SETTING", None, ['de.ini: lacks "STRING_SETTING"']),
            ("placeholder dropped", "fr.ini", "STRING_DOWNLOAD_TIME",
             "STRING_DOWNLOAD_TIME=Temps restant", ['fr.ini: "STRING_DOWNLOAD_TIME"', "%ls x1"]),
            ("placeholder added", "ja.ini", "STRING_CONFIRM", "STRING_CONFIRM=OK %s",
             ['ja.ini: "STRING_CONFIRM" has placeholders %s x1']),
            ("{p1} swapped for {p3}", "ru.ini", "STRING_ERROR_NEED_DISKSPACE_R",
             "STRING_ERROR_NEED_DISKSPACE_R=Нет {p2} на диске {p3}. Продолжить?",
             ['ru.ini: "STRING_ERROR_NEED_DISKSPACE_R"']),
            ("native name translated", "th.ini", "STRING_LANG_ENGLAND",
             "STRING_LANG_ENGLAND=อังกฤษ", ['th.ini: "STRING_LANG_ENGLAND" is "อังกฤษ"']),
            ("text with a second =", "ar.ini", "STRING_CANCEL", "STRING_CANCEL=a=b",
             ['ar.ini:', 'more than one "="']),
            ("unknown id", "pl.ini", "STRING_CANCEL", "STRING_CANCEL_ALL=Anuluj",
             ['pl.ini: has "STRING_CANCEL_ALL"', 'pl.ini: lacks "STRING_CANCEL"']),
        ]
        for what, table, key, line, expected in cases:
            with self.subTest(what):
                shutil.rmtree(self.dir)
                shutil.copytree(LANG_DIR, self.dir)
                replace_line(self.dir / table, key, line)
                r = run(self.dir)
                self.assertEqual(r.returncode, 1, r.stdout)
                for text in expected:
                    self.assertIn(text, r.stdout)

    def test_missing_table_and_stray_table(self):
        (self.dir / "vi.ini").rename(self.dir / "vn.ini")
        r = run(self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn("vi.ini: missing", r.stdout)
        self.assertIn("vn.ini: not one of the 18 language codes", r.stdout)


if __name__ == "__main__":
    unittest.main()
