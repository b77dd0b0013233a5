#!/usr/bin/python3
"""Writes kmoinfo_args.txt: the argument area (28 bytes, header offsets 12-39) of the node
information request, built here with struct from the layout alone. Run from this folder:
    /usr/bin/python3 kmoinfo_args.py > kmoinfo_args.txt
GETKMOINFO (IPv4-mapped key address): the IPv4 address as a number (first octet most significant)
at argument offset 20, the port at 24, both u32 little-endian. GETKMOINFO6: the 16 address bytes
in network order at argument offset 0, the port at 16 (u16 little-endian).
Each line is "<name> <hex bytes>".
"""
import ipaddress
import struct


def v4(addr, port):
    return bytes(20) + struct.pack("<II", int(ipaddress.IPv4Address(addr)), port)


def v6(addr, port):
    out = ipaddress.IPv6Address(addr).packed + struct.pack("<H", port)
    return out + bytes(28 - len(out))


print("getkmoinfo_127.0.0.1_27000", v4("127.0.0.1", 27000).hex())
print("getkmoinfo6_::1_27000", v6("::1", 27000).hex())
