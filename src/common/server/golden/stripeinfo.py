#!/usr/bin/python3
"""Writes stripeinfo.txt: golden 160-byte stripe information records, built here with struct from
the layout alone. Run from this folder:
    /usr/bin/python3 stripeinfo.py > stripeinfo.txt
Each line is "<name> <hex bytes>".
"""
import struct


def parity(ids, mode, kind, pmax):
    ids = list(ids) + [0] * (8 - len(ids))
    return struct.pack("<8QBBHH", *ids, mode, kind, len([i for i in ids if i]), pmax)


def stripeinfo(sid, kind, node, disk, flags, state, par, word86, activated):
    rec = struct.pack("<QBIBBB", sid, kind, node, disk, flags, state) + par + struct.pack("<II66s", word86, activated, bytes(66))
    assert len(rec) == 160
    return rec


print("default", stripeinfo(0, 0, 0xFFFFFFFF, 0, 0, 1, parity([], 0, 0, 8), 0, 0).hex())
print("safe_with_parity", stripeinfo(0x0000000100000005, 2, 0x00000001, 3, 5, 4,
                                     parity([0x000000020000000A, 0x000000030000000B], 2, 10, 8), 0xCAFEBABE, 1700000000).hex())
