#!/usr/bin/python3
"""Writes statlist.txt: golden statistics-list images built with struct from the layout alone.
Run from this folder:
    /usr/bin/python3 statlist.py > statlist.txt
Each line is "<name> <hex bytes>".
"""
import struct

SOL = 0xA1B2C3D4


def header(recmax, reccnt, tstart=0, tend=0):
    return struct.pack("<8IQQI3I", SOL, 2, 64, 12, recmax, reccnt, 4, 0, tstart, tend, 0, 0, 0, 0)


def stat(flags, ident, value):
    return struct.pack("<I4sI", flags, ident, value)


# 2^64 + 4096 as its parts: digit 3 holds 1, digit 1 holds 4096, no digit 2.
recs = [stat(1, b"atb1", 0xFFFFFFFF), stat(1, b"ctb1", 2), stat(1, b"axy3", 1), stat(1, b"axy1", 4096),
        stat(0x21, b"mtc1", 7), stat(1, b'l<&"', 3), stat(0, b"zzz1", 9), stat(1, b"ltr1", 60)]
print("stats", (header(len(recs) + 2, 7, 1000, 5) + b"".join(recs) + bytes(24)).hex())
