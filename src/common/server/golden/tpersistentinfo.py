#!/usr/bin/python3
"""Writes tpersistentinfo.txt: golden persistent-object information records and block names built
with struct and hashlib from the layout alone. Run from this folder:
    /usr/bin/python3 tpersistentinfo.py > tpersistentinfo.txt
Each line is "<name> <hex bytes>".
"""
import hashlib
import struct

MAGIC = 0xC33CA55A
H = bytes(range(0x30, 0x44))
T = 133444736000000000


def info(type_, blocksize, size, count, matchbits):
    return struct.pack("<I20sBIqqqQQH", MAGIC, H, type_, blocksize, T, T, T, size, count, matchbits)


print("atomic", info(0, 4, 10, 3, 0).hex())
print("map", info(1, 512, 0, 8, 3).hex())
print("map40", info(1, 512, 0, 1 << 40, 40).hex())
print("atomic_block2", hashlib.sha1(H + struct.pack("<Q", 2)).hexdigest())
print("map_block5", hashlib.sha1(H + struct.pack("<HI", 3, 5)).hexdigest())
key = b"some-key"
print("key", key.hex())
print("key_match3", "%08x" % (struct.unpack("<I", hashlib.sha1(key).digest()[:4])[0] & 7))
print("id_hash", hashlib.sha1(struct.pack("<IqH", 0x00020005, 1700000000, 1)).hexdigest())
