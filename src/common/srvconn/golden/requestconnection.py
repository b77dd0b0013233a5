#!/usr/bin/python3
"""Writes requestconnection.txt: the words of REQUESTCONNECTION requests, built here with struct
from the layout alone. Run from this folder:
    /usr/bin/python3 requestconnection.py > requestconnection.txt
Each line is "<name> <hex>": header bytes 8-11 (command u16, error byte 0, kind byte = the connect
mode: 0 all nodes, 1 one per datacenter, 2 nearest datacenter, 3 single node), then header bytes
32-39 (argument offsets 20 and 24: the number of connections wanted, u32, and 1 for TLS else 0,
u32). All numbers little-endian.
"""
import struct


def words(command, mode, count, tls):
    return struct.pack("<HBB", command, 0, mode) + struct.pack("<II", count, 1 if tls else 0)


CASES = [
    ("all_3", words(287, 0, 3, False)),
    ("each_dc_1", words(287, 1, 1, False)),
    ("nearest_2", words(287, 2, 2, False)),
    ("all_2_tls", words(287, 0, 2, True)),
    ("single_v6", words(429, 3, 1, False)),
]

for name, data in CASES:
    print(name, data.hex())
