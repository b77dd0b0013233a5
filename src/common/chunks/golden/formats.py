#!/usr/bin/python3
"""Writes formats.txt: golden bytes of composite elements and of a serialized chunk-information
list, built here with struct from the layouts alone (not from the C++ code). Run from this folder:
    /usr/bin/python3 formats.py > formats.txt
Each line is "<name> <hex bytes>".
"""
import struct

A = bytes([0xA0 + i for i in range(20)])
B = bytes([0xB0 + i for i in range(20)])


def elem2(h, off):
    return struct.pack("<20sH", h, off)


def elem4(h, off):
    return struct.pack("<20sI", h, off)


def elem8(h, off, atomic):
    return struct.pack("<20sQ", h, off | (1 << 63 if atomic else 0))


def info(size, tbyte):
    return struct.pack("<IB", size, tbyte)


# A recipe2 composite of the children A ("abc"), B ("de"), A ("abc"): offsets are running totals.
composite = elem2(A, 3) + elem2(B, 5) + elem2(A, 8)
# Capacity 5: the composite (recipe2, type byte 0x06), the three children (atomic 0x01, the older
# form's encrypted atomic 0 becomes 0x41), and one unused entry of zeros.
entries = info(len(composite), 0x06) + info(3, 0x01) + info(2, 0x41) + info(3, 0x01) + bytes(5)
unit = entries + composite + b"abc" + b"de" + b"abc"

CASES = [
    ("elem_recipe2", elem2(A, 0x1234)),
    ("elem_recipe4", elem4(B, 0x12345678)),
    ("elem_recipe8_atomic", elem8(A, 5000, True)),
    ("elem_recipe8", elem8(B, 0x0123456789AB, False)),
    ("composite_aba", composite),
    ("chunkinfolist_unit", unit),
]

for name, data in CASES:
    print(name, data.hex())
