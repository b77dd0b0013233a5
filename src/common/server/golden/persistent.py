#!/usr/bin/python3
"""Writes persistent.txt: golden packed datums, pairs and lists of the persistent-object store,
built here with struct from the layout alone. Run from this folder:
    /usr/bin/python3 persistent.py > persistent.txt
A packed datum is u32 length, kind byte, value bytes (little-endian); a list is a u32 count and the
items. Each line is "<name> <hex bytes>".
"""
import struct


def datum(kind, value):
    return struct.pack("<IB", len(value), kind) + value


HASH = bytes(range(1, 21))

DATUMS = [
    ("none", datum(0, b"")),
    ("string", datum(1, b"abc")),
    ("string_empty", datum(1, b"")),
    ("raw", datum(2, b"\x00\xff\x10")),
    ("hash", datum(3, struct.pack("<B20s", 2, HASH))),
    ("bool", datum(4, struct.pack("<B", 1))),
    ("char", datum(5, struct.pack("<b", -5))),
    ("uchar", datum(6, struct.pack("<B", 200))),
    ("short", datum(7, struct.pack("<i", -2))),
    ("ushort", datum(8, struct.pack("<H", 258))),
    ("int", datum(9, struct.pack("<i", -100000))),
    ("uint", datum(10, struct.pack("<I", 42))),
    ("long", datum(11, struct.pack("<i", -7))),
    ("ulong", datum(12, struct.pack("<I", 4000000000))),
    ("longlong", datum(13, struct.pack("<q", -(2 ** 40)))),
    ("ulonglong", datum(14, struct.pack("<Q", 2 ** 64 - 1))),
    ("float", datum(15, struct.pack("<f", 1.5))),
    ("double", datum(16, struct.pack("<d", -0.25))),
    ("nodeid", datum(17, struct.pack("<I", 0x00010002))),
    ("stripeid", datum(18, struct.pack("<Q", 0x00010002000000FF))),
    ("datacenterid", datum(19, struct.pack("<H", 3))),
]

for name, data in DATUMS:
    print("datum_" + name, data.hex())

print("keylist_empty", struct.pack("<I", 0).hex())
pairs = [(datum(1, b"k1"), datum(10, struct.pack("<I", 42))), (datum(1, b"k2"), datum(4, b"\x00"))]
print("pairlist_two", (struct.pack("<I", len(pairs)) + b"".join(k + v for k, v in pairs)).hex())
print("valuelist_three", (struct.pack("<I", 3) + datum(9, struct.pack("<i", 5)) + datum(1, b"") + datum(17, struct.pack("<I", 7))).hex())
# A list of three 20-byte ids, and IPv4 node entries (u32, IPv4 address, port, u32).
print("idlist_three", (struct.pack("<I", 3) + bytes(range(60))).hex())
print("nodelist4_one", (struct.pack("<I", 1) + struct.pack("<IIHI", 9, 0x0A010203, 28002, 0xAABBCCDD)).hex())
print("nodelist_one", (struct.pack("<I", 1) + struct.pack("<I16sHI", 9, bytes(10) + b"\xff\xff" + bytes([10, 1, 2, 3]), 28002, 0xAABBCCDD)).hex())
# IPv4 endpoints tagged with a word: u32 word, u32 address, u16 port, two zero bytes.
print("endpoints_two", (struct.pack("<I", 2) + struct.pack("<IIH2x", 7, 0x0A010203, 28002) + struct.pack("<IIH2x", 0xFFFFFFFF, 0xC0A80001, 65535)).hex())
