#!/usr/bin/python3
"""Writes blkhdr.txt: golden block records built with struct from the layout alone. Run here:
    /usr/bin/python3 blkhdr.py > blkhdr.txt
Each line is "<name> <hex bytes>".
"""
import hashlib
import struct


def blknumber(h, dir_index, branch, stamp):
    return h + struct.pack("<QII", dir_index, branch, stamp)


def location(h, user, domain, priv, cred):
    return h + user.ljust(32, b"\0") + struct.pack("<II", domain, priv) + cred


H1 = bytes(range(1, 21))
num = blknumber(H1, 0x1234567890, 2, 1700000000)
print("number", num.hex())

# The number's text and the hash a child takes from it.
text = "%s,%#x,%#x,%u" % (H1.hex(), 2, 0x1234567890, 1700000000)
print("number_text", text.encode().hex())
print("child_hash", hashlib.sha1(text.encode()).hexdigest())

# A header as build(100, 0, 50, 200, 300, 400, 0, 500) lays it out, with set id, name, times,
# unique id and parent.
areas = {}
at = 708
for key, size, always in (("ulblk", 100, True), ("nlblk", 0, False), ("rhlblk", 50, False), ("user", 200, True),
                          ("text", 400, True), ("stat", 300, True), ("name", 0, False), ("hash", 500, False)):
    if always or size:
        areas[key] = (at, size)
        at += size
    else:
        areas[key] = (0, 0)
name = b"machine-one".ljust(64, b"\0")
parent = location(bytes([0xAB] * 20), b"alice", 7, 0x3, bytes([0x55] * 20))
hdr = struct.pack("<6I", 0x12ABCDEF, 4, 708, 61440, 0, 1)
hdr += num + bytes(20) + name + struct.pack("<Q", 132000000000000000) + bytes([0x11] * 20)
hdr += parent + bytes(80) + struct.pack("<QQ", 133000000000000000, 0)
for key in ("ulblk", "user", "stat", "nlblk", "name", "rhlblk", "hash", "text"):
    hdr += struct.pack("<II", *areas[key])
hdr += bytes(32) + struct.pack("<II", at, 61440 - at) + bytes(256)
assert len(hdr) == 708
print("header", hdr.hex())

# Number keys as "%#63x" writes them, in an order unlike their numeric order.
for i, v in enumerate((0xFFFFFFFFFFFFFFFF, 0x10, 0x100, 0xF, 0xA0, 1, 0x1000000000, 0xFFFF)):
    print("key%d" % i, ("%#63x" % v).encode().ljust(64, b"\0").hex())
