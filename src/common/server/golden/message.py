#!/usr/bin/python3
"""Writes message.txt: golden wire images of server messages (prefix, header and extension),
built here with struct from the layout alone. Run from this folder:
    /usr/bin/python3 message.py > message.txt
Each line is "<name> <hex bytes>".
"""
import struct

R, X, E = 0x40, 0x200, 0x100
PRI_NORMAL = 2 << 10


def prefix(checkword, serial, seq):
    return struct.pack("<IId", checkword, serial, seq)


def header(word0, flags, command, error, kind, hash20, arg20, arg24):
    return struct.pack("<IIHBB20sII", word0, flags, command, error, kind, hash20, arg20, arg24)


def extension(stripe, target, node, addr, port, thread, reserved):
    return struct.pack("<QQIIHI8s", stripe, target, node, addr, port, thread, reserved)


CASES = [
    # A fresh request for GETKMOINFO (299) with serial 7 and sequence 3.
    ("fresh_request", prefix(0, 7, 3.0) + header(0, 0, 299, 0, 0, bytes(20), 0, 0)),
    # A reply to ADD_HASH_DATA (2) with the extension, thread 5, origin thread 12.
    ("reply_extension",
     prefix(0xDEADBEEF, 42, 1234567.0)
     + header(0x01020304, R | X | PRI_NORMAL | (5 << 20), 2, 1, 4, bytes(range(1, 21)), 0x11223344, 0xFFFFFFFF)
     + extension(0x0000000100000002, 0x0001000200000003, 0x00010002, 0x0A010203, 28002, 12, b"RSVDRSVD")),
]

for name, data in CASES:
    print(name, data.hex())
