#!/usr/bin/python3
"""Writes rhlrecord.txt: golden root-hash-list records and labels built with struct from the
layout alone. Run from this folder:
    /usr/bin/python3 rhlrecord.py > rhlrecord.txt
Each line is "<name> <hex bytes>".
"""
import hashlib
import struct


def label(text, tag, aux1=0, aux2=0):
    th = 0
    if tag:
        th = hashlib.sha1(tag).digest()[0] or 1
    return text[:48].ljust(48, b"\0") + struct.pack("<BBBB", 0, th, aux1, aux2)


def record(flags, created, root, oldtotal, attrs, labelnum, expires, lbl, total, typefield):
    attr_bytes = struct.pack("<f", attrs) if isinstance(attrs, float) else struct.pack("<I", attrs)
    return (struct.pack("<IQ20sf", flags, created, root, oldtotal) + attr_bytes +
            struct.pack("<IQ52sqI", labelnum, expires, lbl, total, typefield))


# A tag text whose SHA-1 begins with a zero byte.
n = 0
while hashlib.sha1(b"tag%d" % n).digest()[0] != 0:
    n += 1
zero_tag = b"tag%d" % n
print("zero_tag", zero_tag.hex())
print("label_long", label(b"L" * 60, b"weekly-tag", 3, 4).hex())
print("label_zero_tag", label(b"x", zero_tag).hex())

ROOT = bytes(range(0xA0, 0xB4))
# 2023-11-14 22:13:20 UTC as a FILETIME.
CREATED = 1700000000 * 10000000 + 116444736000000000
packed = 0x80000000 | (42 << 24) | (1 << 19) | (0x5 << 20) | (1 << 18) | 7
print("new_form", record(0x1 | 0x10 | 0x40000 | (0x3 << 20) | 0x1000000, CREATED, ROOT, 0.0, packed, 42, 0,
                         label(b'<a&"b>', b""), 123456789, (1 << 8) | 9).hex())
print("old_form", record(0x1, CREATED, ROOT, 200.0, 50.0, 7, CREATED + 10000000, label(b"old", b""), 0, 0).hex())
print("old_form_bad", record(0x1, CREATED, ROOT, 200.0, 900.0, 8, 0, label(b"bad", b""), 0, 0).hex())
print("new_untyped", record(0x1, CREATED, ROOT, 0.0, 0x80000000 | 3, 1, 0, label(b"u", b""), 5, 0xFFFFFFFF).hex())
print("metadata", record(0x1 | 0x1000000, CREATED, ROOT, 0.0, 0x80000000, 2, 0, label(b"m", b""), 5, 8 << 8).hex())
