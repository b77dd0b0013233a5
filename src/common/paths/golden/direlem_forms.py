#!/usr/bin/python3
"""Writes direlem_forms.txt: golden bytes of directory-element packed entries and exported forms,
built here with struct from the layouts alone (not from the C++ code), and the outside checks
(zlib.crc32 keys). Run from this folder:
    /usr/bin/python3 direlem_forms.py > direlem_forms.txt
Each line is "<name> <hex>".
"""
import hashlib
import stat as statmod
import struct
import time
import zlib

H = bytes(range(1, 21))
ZERO = bytes(20)
MTIME = 0x5F5E1000


def unixreg(mode, uid, gid):
    return struct.pack("<HHII", mode, mode, uid, gid)


def stat(kind, body):
    n = len(body)
    if n < 255:
        return struct.pack("<BB", kind, n) + body
    return struct.pack("<BBI", kind, 255, n) + body


def record(kind, data):
    return struct.pack("<HB", len(data), kind) + data


def entry(h, mtime, attr, name, size, statpart=b"", records=(), count=None, marker=254):
    recs = b"".join(records)
    if count is None:
        count = len(records)
    total = 38 + len(name) + len(statpart) + len(recs)
    return (struct.pack("<20sHBBIBBQ", h, total, count, marker, mtime, attr, len(name), size)
            + name + statpart + recs)


def old_entry(h, mtime, attr, name, size, statpart, wide):
    if wide or size > 0xFFFFFFFF:
        return struct.pack("<20sIIBB", h, mtime, 0xFFFFFFFF, attr, len(name)) + struct.pack("<Q", size) + name + statpart
    return struct.pack("<20sIIBB", h, mtime, size, attr, len(name)) + name + statpart


out = {}

# Kind 1: a plain Unix file.
out["entry_kind1"] = entry(H, MTIME, 0x81, b"file.txt", 1234, stat(1, unixreg(0o644, 1000, 100)))
# Kind 2: Unix file with the special block (dev 1, ino 2, nlink 3, rdev 4).
out["entry_kind2"] = entry(H, MTIME, 0x80, b"dev", 0,
                           stat(2, unixreg(0o600, 0, 0) + struct.pack("<IIII", 1, 2, 3, 4)))
# Kind 3: FAT element with five security bytes, no volume root.
out["entry_kind3"] = entry(H, MTIME, 0x80, b"FAT.TXT", 77,
                           stat(3, unixreg(0, 0, 0) + struct.pack("<IB", 0x20, 0) + b"ABCDE"))
# Kind 4: NT directory, 300 security bytes (body length as 255 + u32), records 5 (two hashes),
# 12 (short name) and the volume-facts record 44 the writer adds for kind 4.
sec300 = bytes((i * 7) & 0xFF for i in range(300))
hashes = bytes([0xA0 + i for i in range(20)]) + bytes([0xB0 + i for i in range(20)])
out["entry_kind4"] = entry(H, MTIME, 0x90, b"dir", 0,
                           stat(4, unixreg(0o755, 0, 0) + struct.pack("<IB", 0x10, 0) + sec300),
                           [record(5, hashes), record(12, b"DIR~1"), record(44, b"\x00\x00\x00")])
# Kind 9: a virtual element.
out["entry_kind9"] = entry(ZERO, MTIME, 0x80, b"Inbox<42>", 0, stat(9, unixreg(0, 0, 0)))
# Old form, with and without the wide size.
old_stat = stat(1, unixreg(0o644, 1, 2))
out["old_narrow"] = old_entry(H, MTIME, 0x80, b"old.dat", 5000, old_stat, False)
out["old_wide"] = old_entry(H, MTIME, 0x80, b"old.dat", 5000, old_stat, True)
# A 300-byte name: 251 bytes and the extension in the fixed part, the whole name as kind 27.
longname = b"a" * 296 + b".txt"
out["entry_longname"] = entry(H, MTIME, 0x00, b"a" * 251 + b".txt", 9, b"", [record(27, longname)], count=1)


def xrec(kind, data):
    return struct.pack("<HH", kind, len(data)) + data


def exported(h, size, kind, attr, wide, records):
    body = b"".join(records) + struct.pack("<H", 0xFFFF)
    total = 40 + len(body)
    return struct.pack("<20sIIQBBBB", h, 0xFEFFA021, total, size, kind, attr, wide, 2) + body


# Exported, full: kind 4 element "report.doc" with a 12-byte security buffer and a kind-12 record;
# kind 44 (volume facts) comes from the member-to-record step.
sec12 = b"SECURITY-123"
full_records = [
    xrec(1, unixreg(0o640, 500, 501) + struct.pack("<I", MTIME)),
    xrec(4, struct.pack("<IB", 0x20, 0)),
    xrec(12, b"REPORT~1.DOC"),
    xrec(44, b"\x00\x00\x00"),
    xrec(28, sec12),
    xrec(27, b"report.doc"),
]
out["export_full"] = exported(H, 4096, 4, 0x80, 0, full_records)
# The same element in browse mode: only the stat records (no 12, no security, no name).
browse_records = [
    xrec(1, unixreg(0o640, 500, 501) + struct.pack("<I", MTIME)),
    xrec(4, struct.pack("<IB", 0x20, 0)),
]
out["export_browse"] = exported(H, 4096, 4, 0x80, 0, browse_records)
# A 70,000-byte security buffer splits into pieces of 65,534 and 4,466 bytes.
sec70k = bytes((i * 13 + 5) & 0xFF for i in range(70000))
split_records = [
    xrec(1, unixreg(0, 0, 0) + struct.pack("<I", 0)),
    xrec(28, sec70k[:65534]),
    xrec(28, sec70k[65534:]),
]
out["export_split_security"] = exported(ZERO, 0, 1, 0x80, 0, split_records)

# The 32-bit key of an entry with the zero hash: CRC-32 of the first 38 + N bytes.
k9 = out["entry_kind9"]
crc = zlib.crc32(k9[:38 + k9[29]]) & 0xFFFFFFFF
out["crc_kind9"] = struct.pack("<I", crc)
# With a hash, the key is its first four bytes.
out["crc_kind1"] = out["entry_kind1"][:4]


# Text forms (hex of their UTF-8 bytes). Dates are UTC (the tests run listings with TZ=UTC).
def date(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(seconds))


def canonical(tag, attrs):
    """The XML element as "tag;key=value;..." with the keys sorted (our writer keeps its own order)."""
    return ";".join([tag] + ["%s=%s" % (k, attrs[k]) for k in sorted(attrs)]).encode()


# A file "report.doc" below "C:\\data": mode 0640, ids 500/501, 4096 bytes, inode 77.
prot = statmod.filemode(0o100640)
out["xml_full"] = canonical("file", {
    "name": "C:\\data\\report.doc", "internal": "0", "protection": prot, "user": "500", "group": "501",
    "size": "4096", "date": date(MTIME), "inode": "77", "links": "0", "fstype": ""})
out["xml_short"] = canonical("file", {"name": "C:\\data\\report.doc", "internal": "0"})
# A name that is not UTF-8: hexadecimal in "bname" and, after "@", in "name".
raw = b"b\xffA"
out["xml_bname"] = canonical("file", {"bname": raw.hex(), "name": "@" + raw.hex(), "internal": "0"})
# A virtual element "Inbox<42>": the word and the identifier.
out["xml_virtual"] = canonical("file", {"name": "Inbox", "recordid": "42", "internal": "0", "fstype": "",
                                        "size": "0", "date": date(MTIME), "links": "0"})
# A directory with mode 0755, system attribute on a kind-4 element.
out["xml_dir"] = canonical("dir", {"name": "sys", "system": "true", "internal": "1"})
path = "C:\\data\\report.doc"
out["listing_short"] = path.encode()
out["listing_column"] = ("%10d " % 77 + "%s %8s/%-8s %10s%s %s%s %s" % (
    prot, "500", "501", "4096", "     ", "", date(MTIME), path)).encode()
out["listing_column_pct"] = ("%s %8s/%-8s %10s%s %s%s %s" % (
    prot, "longusername", "501", "4096", " %3d%%" % 7, "", date(MTIME), path)).encode()
out["listing_record"] = ("record:\nprotection:%s\nuser:%s\ngroup:%s\nsize:%s\ndate:%s\npath:%s\n%s" % (
    prot, "500", "501", "4096", date(MTIME), path, "")).encode()
# The object record: the hash's 40 hex digits hashed again with SHA-1; a modified mark whose old
# metadata hash differs.
objhash = hashlib.sha1(H.hex().encode()).hexdigest()
out["object_record"] = (("record:\nprotection:%s\nuser:%s\ngroup:%s\nsize:%s\ndate:%s\npath:%s\nhash:%s\nmhash:%s\n%s%s") % (
    statmod.filemode(0o040755), "500", "501", "4096", date(MTIME), "report.doc/", objhash, "m1",
    "omhash:m0\nmark:modified\n", "internal:\n")).encode()

for name in sorted(out):
    print(name, out[name].hex())
