#!/usr/bin/python3
"""Writes msgpack_c.txt: requests as the client's packers lay them out, built here with struct
from the argument places alone. Each line is "<name> <hex of prefix, header[, extension]> <hex of
the data or ->".

Places (offsets of the message): 16 header word 0, 20 flags, 24 command, 26 error, 27 kind,
28-47 hash / address (16 bytes, u16 port) / W28 W32 W36 / Q28 Q36 Q40 Q44, 48 W48, 52 W52,
56 the extension when flags has 0x200 (its first 8 bytes X56)."""
import struct

X = 0x200


def wire(command, kind=0, word0=0, args=bytes(20), w48=0, w52=0, flags=0, ext=None):
    out = struct.pack("<IId", 0, 0, 0.0)
    out += struct.pack("<IIHBB20sII", word0, flags | (X if ext is not None else 0), command, 0, kind, args, w48, w52)
    if ext is not None:
        out += struct.pack("<QQIIHI8s", ext, 0, 0xFFFFFFFF, 0, 0, 0, bytes(8))
    return out


HASH = bytes(range(0xA0, 0xB4))
CASES = [
    # ADD_HASH_DATA: hash, kind 1, the caller's data.
    ("add_hash_data", wire(2, kind=1, args=HASH), b"chunk"),
    # GET_HASH_DATA: hash, W16, W48.
    ("get_hash_data", wire(3, word0=0x11223344, args=HASH, w48=7), None),
    # STATS_DATA: text, kind 2, an 8-bit W48 (0xF0 zero-extended).
    ("stats_data", wire(13, kind=2, w48=0xF0), b"stats"),
    # INDEX_DATACENTER_MAP: an 8-bit W48 sign-extended (-2).
    ("index_datacenter_map", wire(108, w48=0xFFFFFFFE), None),
    # READPERSISTENTATOMIC: hash, Q48, W16.
    ("readpersistentatomic", wire(160, word0=9, args=HASH, w48=0x55667788, w52=0x01020304), None),
    # GETKMOINFO: text, address 10.0.0.1 in W48, port 28002 in W52.
    ("getkmoinfo", wire(299, w48=0x0A000001, w52=28002), b"<clientinfo/>"),
    # GETKMOINFO6: text, address fe80::1 port 443 at 28.
    ("getkmoinfo6", wire(427, args=bytes([0xFE, 0x80]) + bytes(13) + b"\x01" + struct.pack("<H", 443) + bytes(2)),
     b"<clientinfo/>"),
    # CLIENTONLY_GETNDMPHISTLIST: text, W48, Q28, Q36, X56 in the extension.
    ("clientonly_getndmphistlist",
     wire(357, args=struct.pack("<QQI", 0x0102030405060708, 0x1112131415161718, 0), w48=5, ext=0xCAFE), b"hist"),
    # CLIENTONLY_COMPUTEHASH: kind, data, W52, W28, W32, W36, Q44.
    ("clientonly_computehash", wire(280, kind=3, args=struct.pack("<IIIIQ", 1, 2, 3, 0, 0x0000000AFFFFFFFF)[:20],
                                    w48=0x0A, w52=4), b"data"),
    # GETSERVERCONNECTION for ::ffff:10.0.0.1 port 5000.
    ("getserverconnection", wire(294, w48=0x0A000001, w52=5000), None),
    # REQUESTLOCK, the second packer: kind 1 and the hash, no data.
    ("requestlock_1", wire(454, kind=1, args=HASH), None),
    # OPENCONNECTION: the record in its IPv4 form (10.1.2.3:7000, node 0x00020003, words 8 and 9).
    ("openconnection", wire(288), struct.pack("<IHIII", 0x0A010203, 7000, 0x00020003, 8, 9)),
]

for name, image, data in CASES:
    print(name, image.hex(), data.hex() if data else "-")
