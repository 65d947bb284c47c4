#!/usr/bin/env python3
"""Draws every window state with preview_skin.py and holds each picture against the committed
one in docs/pictures, so a change to a layout, an image, a language table or the renderer that
alters what a player sees shows up as a failing test instead of a surprise.

A picture passes when at most --max-changed of its pixels (a fraction) differ by more than
--tolerance in any channel: antialiasing may move by a step between machines, a moved control
or a cut text may not. Failing pictures are kept, with a difference picture, in --keep.

After an intended change, draw the pictures again with the preview tool (see docs/skin.md) and
commit them with the change.

usage: golden_pictures.py --arden PATH --entries SKIN_ENTRIES.txt --lang-dir DIR
                          --golden-dir DIR [--lang CODE ...] [--keep DIR]
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def read_png(path):
    """(width, height, channels, rows) of an 8-bit, non-interlaced grey, RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, header = 8, [], None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    if not header:
        raise ValueError(f"{path}: no header")
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 6: 4, 4: 2}.get(colour)
    if depth != 8 or interlace or not channels:
        raise ValueError(f"{path}: only 8-bit non-interlaced grey/RGB/RGBA pictures are read")
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def write_png(path, width, height, rows):
    """An RGB picture from rows of RGB bytes."""
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def compare(drawn, golden, tolerance):
    """(changed pixel count, pixel count, difference rows) or a text saying why they differ."""
    with open(drawn, "rb") as f1, open(golden, "rb") as f2:
        if f1.read() == f2.read():
            return 0, 1, None  # the usual case, without decoding
    w1, h1, c1, rows1 = read_png(drawn)
    w2, h2, c2, rows2 = read_png(golden)
    if (w1, h1) != (w2, h2):
        return f"drawn {w1} x {h1}, committed {w2} x {h2}"
    if rows1 == rows2 and c1 == c2:
        return 0, w1 * h1, None
    changed, diff = 0, []
    for r1, r2 in zip(rows1, rows2):
        out = bytearray(w1 * 3)
        for x in range(w1):
            p1 = r1[x * c1:x * c1 + min(c1, 3)]
            p2 = r2[x * c2:x * c2 + min(c2, 3)]
            if p1 != p2 and max(abs(a - b) for a, b in zip(p1, p2)) > tolerance:
                changed += 1
                out[x * 3:x * 3 + 3] = b"\xff\x00\xff"
            else:
                grey = p2[0] // 3
                out[x * 3:x * 3 + 3] = bytes((grey, grey, grey))
        diff.append(bytes(out))
    return changed, w1 * h1, diff


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--arden", required=True)
    ap.add_argument("--entries", required=True)
    ap.add_argument("--lang-dir", required=True)
    ap.add_argument("--golden-dir", required=True)
    ap.add_argument("--lang", action="append")
    ap.add_argument("--tolerance", type=int, default=24)
    ap.add_argument("--max-changed", type=float, default=0.0001)
    ap.add_argument("--keep")
    args = ap.parse_args()
    # Without --lang: every language that has a committed start page.
    langs = args.lang or sorted(n[len("main_start_"):-4] for n in os.listdir(args.golden_dir)
                                if n.startswith("main_start_") and n.endswith(".png") and
                                "@" not in n)
    failures = 0
    with tempfile.TemporaryDirectory() as out:
        for lang in langs:
            subprocess.run([sys.executable, os.path.join(HERE, "preview_skin.py"), "--arden",
                            args.arden, "--entries", args.entries, "--lang-dir", args.lang_dir,
                            "--out-dir", out, "--lang", lang], check=True,
                           stdout=subprocess.DEVNULL)
        drawn = sorted(n for n in os.listdir(out) if n.endswith(".png"))
        golden = sorted(n for n in os.listdir(args.golden_dir)
                        if n.endswith(".png") and "@" not in n and
                        any(n[:-4].endswith("_" + lang) for lang in langs))
        for name in sorted(set(golden) - set(drawn)):
            print(f"{name}: committed but no longer drawn")
            failures += 1
        for name in drawn:
            committed = os.path.join(args.golden_dir, name)
            if not os.path.exists(committed):
                print(f"{name}: drawn but not committed")
                failures += 1
                continue
            result = compare(os.path.join(out, name), committed, args.tolerance)
            if isinstance(result, str):
                print(f"{name}: {result}")
                failures += 1
                continue
            changed, total, diff = result
            share = changed / total
            if changed == 0:
                continue
            verdict = "ok" if share <= args.max_changed else "CHANGED"
            print(f"{name}: {changed} of {total} pixels differ ({share:.3%}) {verdict}")
            if verdict != "ok":
                failures += 1
                if args.keep:
                    os.makedirs(args.keep, exist_ok=True)
                    shutil.copy(os.path.join(out, name), os.path.join(args.keep, name))
                    w, h, _, _ = read_png(committed)
                    write_png(os.path.join(args.keep, name[:-4] + "_diff.png"), w, h, diff)
    print(f"{len(drawn)} pictures in {len(langs)} languages drawn, {failures} differ from "
          f"{args.golden_dir}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
