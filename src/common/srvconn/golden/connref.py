#!/usr/bin/python3
"""Writes connref.txt: golden connection records built here with struct from the layout alone.
Run from this folder:
    /usr/bin/python3 connref.py > connref.txt
Full form (30 bytes): 16-byte address (network order; IPv4 as ::ffff:a.b.c.d), port (u16), target
node id (u32), the connection's node id (u32), its number (u32). IPv4 form (18 bytes): the IPv4
address as a number (u32, first octet most significant), port (u16), the three u32 words.
All numbers little-endian. Each line is "<name> <hex bytes>".
"""
import ipaddress
import struct


def full(addr, port, target, node, ident):
    a = ipaddress.ip_address(addr)
    packed = (ipaddress.IPv6Address("::ffff:" + addr) if a.version == 4 else a).packed
    return packed + struct.pack("<HIII", port, target, node, ident)


def v4(addr, port, target, node, ident):
    return struct.pack("<IHIII", int(ipaddress.IPv4Address(addr)), port, target, node, ident)


CASES = [
    ("connref_v4", full("10.0.0.1", 29001, 0x00010002, 0x00010002, 7)),
    ("connref4", v4("10.0.0.1", 29001, 0x00010002, 0x00010002, 7)),
    ("connref_v6", full("fe80::1", 27000, 0x00020005, 0xFFFFFFFF, 0xA0B0C0D0)),
]

for name, data in CASES:
    print(name, data.hex())
