#!/usr/bin/python3
"""Writes dispatchtab.txt: golden dispatcher tables built here with struct from the layout alone.
Run from this folder:
    /usr/bin/python3 dispatchtab.py > dispatchtab.txt
Binary form: datacenter count (u16), then per node the IPv4 address as a number (u32, first octet
most significant), port (u16), datacenter (u16), all little-endian. The IPv6 reply's node records
are 20 bytes: the 16 address bytes in network order, port (u16 LE), datacenter (u16 LE).
Each line is "<name> <hex bytes>".
"""
import ipaddress
import struct


def v4(text):
    return int(ipaddress.IPv4Address(text))


def table(dcs, nodes):
    out = struct.pack("<H", dcs)
    for addr, port, dc in nodes:
        out += struct.pack("<IHH", v4(addr), port, dc)
    return out


def record6(addr, port, dc):
    return ipaddress.IPv6Address(addr).packed + struct.pack("<HH", port, dc)


CASES = [
    ("bin_empty_dcs", table(2, [])),
    ("bin_one", table(2, [("10.0.0.1", 27000, 1)])),
    ("bin_four", table(2, [("192.168.1.10", 27000, 0), ("192.168.1.11", 27001, 0),
                           ("192.168.1.12", 27002, 0), ("10.9.8.7", 27010, 1)])),
    # A record naming datacenter 2 of 2.
    ("bin_dc_outside", table(2, [("10.0.0.1", 27000, 0), ("10.0.0.2", 27000, 2)])),
    # One whole record and one byte more.
    ("bin_cut", table(1, [("10.0.0.1", 27000, 0)]) + b"\x00"),
    ("rec6_two", record6("::1", 27000, 0) + record6("::ffff:10.0.0.5", 27001, 1)),
]

for name, data in CASES:
    print(name, data.hex())
