#!/usr/bin/python3
"""Writes listbase.txt: golden fixed-record list images, built here with struct from the layout
alone. Run from this folder:
    /usr/bin/python3 listbase.py > listbase.txt
Each line is "<name> <hex bytes>".
"""
import struct

SOL = 0xA1B2C3D4


def header(version, recsize, recmax, reccnt, type_, depth=0, tstart=0, tend=0, label=0):
    return struct.pack("<8IQQI3I", SOL, version, 64, recsize, recmax, reccnt, type_, depth, tstart, tend, label, 0, 0, 0)


def stat(flags, key, value):
    return struct.pack("<III", flags, key, value)


# A statistics-shaped list (12-byte records, version 2, type 4) of four slots, two used.
recs = stat(1, 0x0B, 100) + stat(0, 0, 0) + stat(0x00100001, 0x0A, 200) + stat(0, 0, 0)
print("stat_two_of_four", (header(2, 12, 4, 2, 4, depth=3, tstart=1700000000, tend=1700000600, label=9) + recs).hex())
