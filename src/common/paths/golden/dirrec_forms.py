#!/usr/bin/python3
# Wire forms of metadata records and record payloads, written from their layouts with Python's
# struct module, so that the C++ writers are checked by code that is not ours. One line per case:
# "<case name>\t<hex>".
import struct

HASH1 = bytes.fromhex("da39a3ee5e6b4b0d3255bfef95601890afd80709")
HASH2 = bytes(range(20))


def record(kind, payload=b""):
    return struct.pack("<HH", kind, len(payload)) + payload


cases = {}
cases["rec-kind7"] = record(7, b"abc")
cases["rec-end"] = struct.pack("<H", 0xFFFF)
cases["rec-empty12"] = record(12)
cases["rec-name27"] = record(27, b"a long file name.txt")
cases["rec-dephash"] = record(5, HASH1 + HASH2)
# A short list as an element writes it: dependent hashes first, a short name, the end marker.
cases["list"] = record(5, HASH1) + record(12, b"LONGFI~1.TXT") + struct.pack("<H", 0xFFFF)
# Payloads of the typed accessors.
cases["p10-acl"] = struct.pack("<I", 7) + b"ACL!"
cases["p13-lara"] = bytes([2]) + b"ab" + bytes([1]) + b"c"
cases["p15-times32"] = struct.pack("<III", 1700000000, 1700000001, 0)
cases["p17-altdata"] = struct.pack("<QB", 0x123456789A, 3)
cases["p23-designator"] = struct.pack("<BQQ", 7, 0, 1)
cases["p26-vltalt"] = struct.pack("<IQQ", 4097, 9876543210, 65536)
sis_tag = b"IO_REPARSE_TAG_SIS"
guid = bytes(range(0x10, 0x20))
cases["p29-sis"] = (struct.pack("<I", len(sis_tag)) + sis_tag + struct.pack("<I", 5) + b"C:\\SI" +
                    struct.pack("<I", 16) + guid + struct.pack("<I", 3) + b"xyz")
cases["p30-okttar"] = struct.pack("<QQQB", 1000, 4000, 77, 2)
cases["p36-checksum"] = struct.pack("<IQ", 1, 0xDEADBEEF)
cases["p38-dirsizes"] = struct.pack("<QQQ", 1 << 40, 12, 345)
cases["p40-ads"] = struct.pack("<IQ", 4, 1 << 33)
cases["p41-hardlink2"] = bytes([6]) + struct.pack("<i", 2) + struct.pack("<Bq", 1, 100) + struct.pack("<Bq", 2, 250)
cases["p44-elemflags"] = bytes([2, 1, 0])
cases["p45-location"] = struct.pack("<IIQQQIIIq", 2, 0, 123456789, 512, 3, 7, 4294967295, 3, -1)
cases["p46-reparse"] = struct.pack("<HHH", 0, 3, 9) + b"C:\\target" + struct.pack("<I", 0xA000000C)
cases["p47-times64"] = struct.pack("<QQQ", 133000000000000000, 133000000000000001, 133000000000000002)
cases["p48-baseloc-hash"] = struct.pack("<IH", 1, 20) + HASH1
cases["p48-baseloc-id"] = struct.pack("<IH", 6, 5) + b"cat-1"

for name, data in cases.items():
    print("%s\t%s" % (name, data.hex()))
