#!/usr/bin/env python3
"""Checks the skin package's language tables against the English one.

Every table must define exactly the ids of en.ini, keep each id's placeholders ("%ls", "%s",
"{p1}", "{p2}") with the same counts, and carry the native language names unchanged, since the
language choice shows them side by side whatever the current language. Lines are read the way the
launcher reads them, so a text that the launcher would drop (for example one holding a second "=")
is reported rather than silently missing.

Usage: check_lang_tables.py [LANG_DIR]   (default: resources/lang of this repository)
Prints each problem and exits 1 when there is any.
"""

import collections
import pathlib
import re
import sys

CODES = ["en", "zh_CN", "ja", "ko", "zh_TW", "vi", "fr", "id", "it", "es", "tr", "th", "pt_BR",
         "ar", "ru", "de", "pl", "ms"]

NATIVE_NAMES = {
    "STRING_LANG_ENGLAND": "English",
    "STRING_LANG_CHINA": "简体中文",
    "STRING_LANG_JAPANESE": "日本語",
    "STRING_LANG_KOREAN": "한국어",
    "STRING_LANG_TAIWAN": "繁體中文",
    "STRING_LANG_VIETNAMESE": "Tiếng Việt",
    "STRING_LANG_FRENCH": "Français",
    "STRING_LANG_INDONESIAN": "Indonesia",
    "STRING_LANG_ITALIAN": "Italiano",
    "STRING_LANG_SPAISH": "Español",
    "STRING_LANG_TURKIC": "Türkçe",
    "STRING_LANG_THAI": "ไทย",
    "STRING_LANG_PORTGUESE": "Português",
    "STRING_LANG_ARABIC": "العربية",
    "STRING_LANG_RUSSIAN": "Русский",
    "STRING_LANG_GERMAN": "Deutsch",
    "STRING_LANG_POLISH": "Polski",
    "STRING_LANG_MALAY": "Melayu",
}

# "%ls" before "%s" so that one is not counted as the other; "%%" is a literal percent sign.
PLACEHOLDER = re.compile(r"%ls|%s|%%|%|\{[^{}]*\}")
KNOWN_PLACEHOLDERS = {"%ls", "%s", "{p1}", "{p2}"}


def trim(text):
    # The launcher trims blanks and every character below 30 (tabs, control characters).
    start, end = 0, len(text)
    while start < end and (text[start] == " " or ord(text[start]) < 30):
        start += 1
    while end > start and (text[end - 1] == " " or ord(text[end - 1]) < 30):
        end -= 1
    return text[start:end]


def read_table(path, problems):
    """Returns {id: text} as the launcher would load it, noting anything it would drop."""
    name = path.name
    raw = path.read_bytes()
    if raw.startswith(b"\xef\xbb\xbf"):
        problems.append(f"{name}: starts with a byte-order mark")
        raw = raw[3:]
    if b"\r" in raw:
        problems.append(f"{name}: has carriage returns; lines must end with a line feed only")
    try:
        content = raw.decode("utf-8")
    except UnicodeDecodeError as err:
        problems.append(f"{name}: not valid UTF-8 at byte {err.start}")
        content = raw.decode("utf-8", errors="replace")
    table = {}
    for number, line in enumerate(content.split("\n"), start=1):
        if len(line.encode("utf-8")) >= 4095:
            problems.append(f"{name}:{number}: line longer than 4,094 bytes would be split")
        line = trim(line)
        if not line or line.startswith(";"):
            continue
        parts = line.split("=")
        if len(parts) != 2:
            what = "no" if len(parts) == 1 else "more than one"
            problems.append(f"{name}:{number}: {what} \"=\"; the line defines nothing")
            continue
        key, text = trim(parts[0]), trim(parts[1])
        if ";" in key:
            problems.append(f"{name}:{number}: id \"{key}\" contains \";\" and is ignored")
            continue
        if key in table:
            problems.append(f"{name}:{number}: \"{key}\" defined again")
        if not text:
            problems.append(f"{name}:{number}: \"{key}\" has an empty text")
        table[key] = text
    return table


def placeholders(text):
    found = collections.Counter(PLACEHOLDER.findall(text))
    found.pop("%%", None)
    return found


def describe(counter):
    return ", ".join(f"{p} x{n}" for p, n in sorted(counter.items())) or "none"


def check(lang_dir):
    problems = []
    tables = {}
    for code in CODES:
        path = lang_dir / f"{code}.ini"
        if not path.is_file():
            problems.append(f"{code}.ini: missing")
            continue
        tables[code] = read_table(path, problems)
    known = {f"{code}.ini" for code in CODES}
    for extra in sorted(p.name for p in lang_dir.glob("*.ini") if p.name not in known):
        problems.append(f"{extra}: not one of the 18 language codes")

    english = tables.get("en")
    if english is None:
        return problems
    for key in sorted(NATIVE_NAMES.keys() - english.keys()):
        problems.append(f"en.ini: lacks the native name id \"{key}\"")
    for key, text in sorted(english.items()):
        for p in placeholders(text):
            if p not in KNOWN_PLACEHOLDERS:
                problems.append(f"en.ini: \"{key}\" holds \"{p}\", which is not a placeholder")

    for code, table in tables.items():
        name = f"{code}.ini"
        for key in sorted(english.keys() - table.keys()):
            problems.append(f"{name}: lacks \"{key}\"")
        for key in sorted(table.keys() - english.keys()):
            problems.append(f"{name}: has \"{key}\", which en.ini does not define")
        for key in sorted(english.keys() & table.keys()):
            want = placeholders(english[key])
            got = placeholders(table[key])
            if got != want:
                problems.append(f"{name}: \"{key}\" has placeholders {describe(got)}, "
                                f"en.ini has {describe(want)}")
        for key, native in NATIVE_NAMES.items():
            if key in table and table[key] != native:
                problems.append(f"{name}: \"{key}\" is \"{table[key]}\", must be \"{native}\"")
    return problems


def main(argv):
    if len(argv) > 2:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    if len(argv) == 2:
        lang_dir = pathlib.Path(argv[1])
    else:
        lang_dir = pathlib.Path(__file__).resolve().parents[2] / "resources" / "lang"
    if not lang_dir.is_dir():
        print(f"{lang_dir}: not a folder")
        return 1
    problems = check(lang_dir)
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{lang_dir}: {len(CODES)} tables agree with en.ini")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
