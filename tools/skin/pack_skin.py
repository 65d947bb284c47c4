#!/usr/bin/env python3
"""Packs the skin package "resources.zip" from one or more folder trees.

Each --list FILE names entries one per line as ENTRY<TAB>PATH (the build writes this list, so
files that are no longer part of the skin never slip in). Each --map ENTRY_PREFIX=FOLDER adds
every file below FOLDER whose suffix is allowed, under ENTRY_PREFIX/<path relative to FOLDER>
(handy for trying a skin by hand). Entries are deflated, use "/" and are
written in sorted order with a fixed timestamp and fixed attributes, so the same inputs always
give the same bytes. Two trees that supply the same entry are an error, as is an empty package.
"""

import argparse
import os
import sys
import zipfile

ALLOWED_SUFFIXES = (".xml", ".json", ".png", ".ini")
# The earliest time a ZIP entry can carry; any fixed value keeps the output reproducible.
FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def add(entries, entry, path):
    if not entry.startswith("resources/") or "\\" in entry or "/../" in f"/{entry}/":
        raise ValueError(f"{entry}: not a package entry name")
    if entry in entries and entries[entry] != path:
        raise ValueError(f"{entry}: supplied by both {entries[entry]} and {path}")
    if not os.path.isfile(path):
        raise ValueError(f"{path}: no such file")
    entries[entry] = path


def collect(lists, maps):
    entries = {}
    for listfile in lists:
        with open(listfile, encoding="utf-8") as f:
            for n, line in enumerate(f, 1):
                line = line.rstrip("\n")
                if not line:
                    continue
                entry, sep, path = line.partition("\t")
                if not sep:
                    raise ValueError(f"{listfile}:{n}: expected ENTRY<TAB>PATH")
                add(entries, entry, path)
    for mapping in maps:
        prefix, sep, folder = mapping.partition("=")
        if not sep or not prefix or not folder:
            raise ValueError(f"--map needs ENTRY_PREFIX=FOLDER, got {mapping!r}")
        prefix = prefix.strip("/")
        if not os.path.isdir(folder):
            raise ValueError(f"{folder}: not a folder")
        for dirpath, dirnames, filenames in os.walk(folder):
            dirnames.sort()
            for name in filenames:
                if not name.endswith(ALLOWED_SUFFIXES) or name.startswith("."):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, folder).replace(os.sep, "/")
                add(entries, f"{prefix}/{rel}", path)
    return entries


def write_zip(out, entries):
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for entry in sorted(entries):
            info = zipfile.ZipInfo(entry, date_time=FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so the attributes below are read as a mode
            info.external_attr = 0o644 << 16
            with open(entries[entry], "rb") as f:
                z.writestr(info, f.read())
    os.replace(tmp, out)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", help="the ZIP file to write")
    parser.add_argument("--list", action="append", default=[], metavar="FILE")
    parser.add_argument("--map", action="append", default=[], metavar="ENTRY_PREFIX=FOLDER")
    parser.add_argument("--require", action="append", default=[], metavar="ENTRY",
                        help="an entry the package must hold")
    args = parser.parse_args(argv)
    try:
        entries = collect(args.list, args.map)
    except (ValueError, OSError) as e:
        print(f"pack_skin: {e}", file=sys.stderr)
        return 1
    missing = [r for r in args.require if r not in entries]
    if missing:
        print("pack_skin: missing " + ", ".join(missing), file=sys.stderr)
        return 1
    if not entries:
        print("pack_skin: nothing to pack", file=sys.stderr)
        return 1
    out_dir = os.path.dirname(os.path.abspath(args.out))
    os.makedirs(out_dir, exist_ok=True)
    write_zip(args.out, entries)
    print(f"pack_skin: {len(entries)} entries in {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
