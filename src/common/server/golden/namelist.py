#!/usr/bin/python3
"""Writes namelist.txt: golden name- and domain-list images built with struct from the layout
alone. Run from this folder:
    /usr/bin/python3 namelist.py > namelist.txt
Each line is "<name> <hex bytes>".
"""
import struct

SOL = 0xA1B2C3D4


def header(version, recsize, recmax, reccnt, type_):
    return struct.pack("<8IQQI3I", SOL, version, 64, recsize, recmax, reccnt, type_, 0, 0, 0, 0, 0, 0, 0)


def name(flags, text, loc, pswd):
    return struct.pack("<I64s20s20s", flags, text, loc, pswd)


def domain(flags, text, ident):
    return struct.pack("<I32sI", flags, text, ident)


L1, L2, P1 = bytes(range(1, 21)), bytes([0xCD] * 20), bytes([0x77] * 20)
recs = [
    name(0x101, b"c", L1, P1),
    name(0x201, b'a<&">', L2, bytes(20)),
    name(0x80, b"shown-free", L1, bytes(20)),
    name(0x101, b"B", bytes(20), P1),
    name(0x101, b"b", L1, bytes(20)),
    name(0, b"", bytes(20), bytes(20)),
]
print("names", (header(2, 108, len(recs), 4, 1) + b"".join(recs)).hex())
# A name field with no NUL in its 64 bytes.
print("names_full", (header(2, 108, 1, 1, 1) + name(0x101, b"x" * 64, L1, P1)).hex())
# A name list whose slots are too small for a name record.
print("names_small", (header(2, 12, 2, 1, 1) + struct.pack("<III", 1, 0, 0) * 2).hex())

drecs = [domain(1, b"corp", 7), domain(0, b"", 0), domain(1, b"d" * 31, 9), domain(1, b"e" * 32, 11)]
print("domains", (header(2, 40, len(drecs), 3, 9) + b"".join(drecs)).hex())
