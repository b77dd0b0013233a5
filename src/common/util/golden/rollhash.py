#!/usr/bin/python3
"""The rolling hash's table and a few window hashes, made from the rule alone:
the first eight words fixed, then the low 32 bits of successive splitmix64 outputs from the seed
0x5156485950455256, duplicates skipped; step h = (h >> 1) ^ table[b].
Prints "<name>\t<value>" lines: the table as 1024 little-endian bytes in hex, its SHA-1, and the
window hashes of the inputs below (start value, then 32 bytes)."""
import hashlib
import struct

M64 = (1 << 64) - 1


def splitmix64(seed):
    s = seed
    while True:
        s = (s + 0x9E3779B97F4A7C15) & M64
        z = s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
        yield z ^ (z >> 31)


def make_table():
    t = [0x32DED8F3, 0x4DB487FA, 0x58F85F46, 0x03063862, 0x5A80C011, 0x03921218, 0x742C0AB0, 0x09B81CE2]
    gen = splitmix64(0x5156485950455256)
    while len(t) < 256:
        v = next(gen) & 0xFFFFFFFF
        if v not in t:
            t.append(v)
    return t


TABLE = make_table()


def window(h, data):
    for b in data:
        h = (h >> 1) ^ TABLE[b]
    return h & 0xFFFFFFFF


raw = struct.pack("<256I", *TABLE)
print("table\t" + raw.hex())
print("sha1\t" + hashlib.sha1(raw).hexdigest())
INPUTS = [
    ("zeros", 0, bytes(32)),
    ("count", 0, bytes(range(32))),
    ("count_ones", 0xFFFFFFFF, bytes(range(32))),
    ("high", 0x12345678, bytes(range(224, 256))),
]
for name, start, data in INPUTS:
    print("window_%s\t%08x" % (name, window(start, data)))
