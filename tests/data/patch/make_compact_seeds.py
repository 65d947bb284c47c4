#!/usr/bin/env python3
"""Writes compact patches into corpus/ as seeds for the patch fuzzer, one per codec, each turning
the fuzzer's old text into a new one. Run from this folder."""
import bz2
import lzma
import zlib


MAGIC = b'\x89ARDZ\r\n\x1a'
OLD = b'The quick brown fox jumps over the lazy dog. 0123456789'


def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append(v & 0x7F | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def zigzag(v):
    return v * 2 if v >= 0 else -v * 2 - 1


def pack(codec, raw):
    if codec == 2:  # xz, CRC32, the smallest dictionary
        return lzma.compress(raw, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32,
                             filters=[{'id': lzma.FILTER_LZMA2, 'dict_size': 4096}])
    if codec == 3:
        return bz2.compress(raw, 9)
    return raw + zlib.crc32(raw).to_bytes(4, 'little')  # stored


def compact(codec, triples, new):
    xs, ys, seeks, runs, literals, extra = (bytearray() for _ in range(6))
    diff = bytearray()
    new_pos = old_pos = 0
    d = 0
    for x, y, z in triples:
        diff += bytes((new[new_pos + i] - OLD[old_pos + i]) & 0xFF for i in range(x))
        extra += new[new_pos + x:new_pos + x + y]
        xs += varint(x)
        ys += varint(y)
        seeks += varint(zigzag(z - y) << 1)  # from the alignment now
        d += z - y
        new_pos += x + y
        old_pos += x + z
    i = 0
    while i < len(diff):
        j = i
        while j < len(diff) and diff[j] == 0:
            j += 1
        k = j
        while k < len(diff) and diff[k] != 0:
            k += 1
        runs += varint(j - i) + varint(k - j)
        literals += diff[j:k]
        i = k
    streams = [bytes(s) for s in (xs, ys, seeks, runs, literals, extra)]
    head = MAGIC + varint(24 * len(triples)) + varint(len(diff)) + varint(len(new))
    packed = [pack(codec, s) for s in streams]
    for raw, p in zip(streams, packed):
        head += bytes([codec]) + varint(len(raw)) + varint(len(p))
    return head + b''.join(packed)


new = b'The quick brown cat jumps over the lazy dog! 0123456789 and more'
triples = [(16, 3, 3), (25, 1, 0), (10, 9, 0)]
for codec, name in ((2, 'xz'), (3, 'bzip2'), (4, 'stored')):
    with open(f'corpus/compact_{name}.patch', 'wb') as f:
        f.write(compact(codec, triples, new))
