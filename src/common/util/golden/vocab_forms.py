#!/usr/bin/python3
# Bytes and texts of the backup-data vocabulary, written from their layouts with Python's struct
# module and % formatting, so the C++ forms are checked by code that is not ours. One line per
# case: "<case name>\t<hex bytes or text>".
import struct
import sys


def hexb(b):
    return b.hex()


def node_image(v):
    return "(none)" if v == 0xFFFFFFFF else "%X.%X" % (v >> 16, v & 0xFFFF)


def mac_text(b):
    return "%02X:%02X:%02X:%02X:%02X:%02X" % tuple(b)


MAC = bytes([0x00, 0x15, 0x5D, 0x01, 0x02, 0xFF])
HASH = bytes.fromhex("da39a3ee5e6b4b0d3255bfef95601890afd80709")

cases = [
    # Identifiers made from bytes or text: the bytes and a terminating zero.
    ("id-text", hexb(b"abc" + b"\0")),
    ("id-number", hexb(b"%d" % 1234 + b"\0")),
    ("id-max", hexb(b"%d" % 0xFFFFFFFFFFFFFFFF + b"\0")),
    # A metadata identifier made from a hash: exactly the 20 bytes.
    ("id-hash", hexb(HASH)),
    # The MAC address: six bytes, then the spare word (little-endian 16 bits) zero.
    ("mac-stored", hexb(MAC + struct.pack("<H", 0))),
    ("mac-text", mac_text(MAC)),
    ("node-1.A", node_image(0x0001000A)),
    ("node-none", node_image(0xFFFFFFFF)),
    ("node-max-dc", node_image(0xFFFF0000)),
    ("kmoid", "%u%c%s" % (4294967295, "@", mac_text(MAC))),
    ("version", "%hu.%hu.%hu-%hu" % (7, 2, 1, 33) + "_B%hu" % 12 + "_HF%u" % 4294967295 + "_%s" % "beta2"),
]
for name, text in cases:
    sys.stdout.write("%s\t%s\n" % (name, text))
