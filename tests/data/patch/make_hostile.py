#!/usr/bin/env python3
"""Writes the hostile patch fixtures in hostile/. Each is broken in one way; the test table in
tests/patch/patch_applier_test.cpp holds what each must produce. Run from this folder."""
import os
import struct
import zlib


def value(v):
    mag = abs(v) & 0xFFFFFFFF
    return struct.pack('<I', mag) + b'\0\0\0' + (b'\x80' if v < 0 else b'\0')


def inner(control, diff, extra, z, magic=b'BSDIFN40', x=None, y=None):
    ctrl = b''.join(value(a) + value(b) + value(c) for a, b, c in control)
    x = len(ctrl) if x is None else x
    y = len(diff) if y is None else y
    return magic + value(x) + value(y) + value(z) + ctrl + diff + extra


def box(data, n=None):
    packed = zlib.compress(data, 9)
    n = len(data) if n is None else n
    return struct.pack('<II', n, len(packed)) + packed


good = inner([(4, 2, 0)], b'\x01\x01\x01\x01', b'XY', 6)
fixtures = {
    'truncated_header': b'\x10\x00\x00',
    'short_compressed': struct.pack('<II', 40, 1000) + b'\x78\x9c' + b'\0' * 18,
    'zlib_garbage': struct.pack('<II', 40, 16) + bytes(range(200, 216)),
    'n_huge': box(good, 0xFFFFFFFF),
    'n_zero': box(good, 0),
    'n_smaller': box(good, len(good) - 1),
    'n_larger': box(good, len(good) + 1000),
    'truncated_stream': (lambda p: struct.pack('<II', len(good), len(p) - 6) + p[:-6])(
        zlib.compress(good, 9)),
    'truncated_file': box(good)[:-5],
    'inner_short': box(b'BSDIFN40' + b'\0' * 12),
    'bsdiff40_magic': box(inner([(4, 2, 0)], b'\0' * 4, b'XY', 6, magic=b'BSDIFF40')),
    'negative_x_header': box(inner([], b'', b'', 0, x=-24)),
    'negative_z_header': box(inner([], b'', b'', -5)),
    'control_past_end': box(inner([], b'', b'', 4, x=1000)),
    'diff_past_end': box(inner([(0, 0, 0)], b'', b'', 4, y=1000)),
    'control_exhausted': box(inner([(1, 0, 0)], b'\0' * 5, b'', 5)),
    # Half a triple; the bytes after the control block would read as the rest of one.
    'control_runs_past_block': box(inner([(4, 0, 0)], b'', b'', 4, x=12)[:-12]
                                   + value(0) + value(0) + b'abcd'),
    'triple_negative_x': box(inner([(-1, 0, 0)], b'\0' * 4, b'', 4)),
    'triple_negative_y': box(inner([(0, -1, 0)], b'', b'abcd', 4)),
    'x_past_new': box(inner([(5, 0, 0)], b'\0' * 5, b'', 4)),
    'diff_runs_out': box(inner([(10, 0, 0)], b'\0' * 4, b'\0' * 6, 10)),
    'y_past_new': box(inner([(2, 5, 0)], b'\0' * 2, b'\0' * 5, 4)),
    'extra_runs_out': box(inner([(2, 8, 0)], b'\0' * 2, b'abc', 10)),
    'huge_z': box(inner([(0, 3, 0)], b'', b'abc', 0xFFFFFFFF)),
    'old_position_far_away': box(inner([(0, 0, 0x7FFFFFFF)] * 2 + [(0, 0, -0xFFFFFFFF)] * 4
                                       + [(4, 0, 0)], b'\0' * 4, b'', 4)),
}
os.makedirs('hostile', exist_ok=True)
for name, data in fixtures.items():
    with open(os.path.join('hostile', name + '.patch'), 'wb') as f:
        f.write(data)

# Valid, hand-made: the ignored bits of each value are set, the sign bit is not.
def noisy(v):
    return struct.pack('<I', v) + b'\x5a\xa5\x33\x7f'
odd = (b'BSDIFN40' + noisy(24) + noisy(4) + noisy(6) + noisy(4) + noisy(2) + noisy(0)
       + b'\x01\x01\x01\x01' + b'XY')
os.makedirs('corpus', exist_ok=True)
with open('corpus/ignored_high_bits.patch', 'wb') as f:
    f.write(box(odd))
with open('corpus/extra_only.patch', 'wb') as f:
    f.write(box(inner([(0, 5, 0)], b'', b'hello', 5)))
