#!/usr/bin/python3
"""Writes formats.txt: golden bytes of the small stored formats, built here with struct from the
layouts alone (not from the C++ code). Run from this folder:
    /usr/bin/python3 formats.py > formats.txt
Each line is "<name> <hex bytes>".
"""
import struct


def regions(entries):
    out = struct.pack("<i", len(entries))
    for kind, end in entries:
        out += struct.pack("<Bq", kind, end)
    return out


def hashref(kind, digest):
    return struct.pack("<B20s", kind, digest)


def bitvect(bits, values):
    per = 32 // bits
    nwords = (len(values) - 1) // per + 1 if values else 1
    words = [0] * nwords
    for i, v in enumerate(values):
        words[i // per] |= v << ((i % per) * bits)
    return struct.pack("<%dI" % nwords, *words)


CASES = [
    ("regions_empty", regions([])),
    ("regions_two", regions([(1, 4096), (0, 4608)])),
    ("regions_three", regions([(7, -1), (255, 0x7FFFFFFFFFFFFFFF), (0, 0x0102030405060708)])),
    ("hashref_persistent", hashref(2, bytes(range(1, 21)))),
    ("hashref_zero", hashref(0, bytes(20))),
    ("bitvect_3x11", bitvect(3, [i % 8 for i in range(11)])),
    ("bitvect_31x3", bitvect(31, [0x7FFFFFFF, 1, 0x40000000])),
    ("bitvect_1x40", bitvect(1, [1 if i % 3 == 0 else 0 for i in range(40)])),
]

for name, data in CASES:
    print(name, data.hex())
