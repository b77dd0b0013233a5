#!/usr/bin/python3
# Pax extended headers checked by Python's tarfile, which our code did not write.
#   pax_forms.py golden         a pax block written from the record format ("block\t<hex>")
#   pax_forms.py read <hex>     wraps the block as the extended header of a one-member archive and
#                               prints what tarfile reads: "rec:<key>\t<value hex>" per record and
#                               "name\t<member name>"
#   pax_forms.py archive <hex> <file>  writes that one-member archive (member data "hello") to file
#   pax_forms.py element <key>=<value hex> ...
#                               the records of one object's header, each written from the record
#                               format: "rec:<key>\t<record hex>" and "length\t<bytes of all>"
#   pax_forms.py theirs         tarfile's own pax header with records of lengths 8, 12 and 101:
#                               "block\t<hex>" and "rec:<key>\t<value hex>" per record it holds
import io
import sys
import tarfile


def record(key, value):
    d = len(key) + len(value) + 3
    n = d + len(str(d))
    while n < d + len(str(n)):
        n += 1
    return str(n).encode() + b" " + key + b"=" + value + b"\n"


def ustar_header(name, size, typeflag):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108] = b"0000644\0"
    h[108:116] = b"0000000\0"
    h[116:124] = b"0000000\0"
    h[124:136] = b"%011o\0" % size
    h[136:148] = b"%011o\0" % 0
    h[148:156] = b" " * 8
    h[156:157] = typeflag
    h[257:263] = b"ustar\0"
    h[263:265] = b"00"
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)


def pad(b):
    return b + bytes((512 - len(b) % 512) % 512)


mode = sys.argv[1] if len(sys.argv) > 1 else "golden"
if mode == "golden":
    block = record(b"path", b"a/b") + record(b"size", b"12345") + record(b"QUENDEL.headflags", b"2049")
    print("block\t" + block.hex())
elif mode == "read":
    block = bytes.fromhex(sys.argv[2])
    data = b"hello"
    archive = (ustar_header(b"PaxHeaders/x", len(block), b"x") + pad(block) +
               ustar_header(b"plainname", len(data), b"0") + pad(data) + bytes(1024))
    with tarfile.open(fileobj=io.BytesIO(archive), mode="r:") as t:
        m = t.next()
        for k, v in m.pax_headers.items():
            print("rec:%s\t%s" % (k, v.encode("utf-8", "surrogateescape").hex()))
        print("name\t" + m.name)
        print("size\t%d" % m.size)
elif mode == "archive":
    block = bytes.fromhex(sys.argv[2])
    data = b"hello"
    with open(sys.argv[3], "wb") as f:
        f.write(ustar_header(b"PaxHeaders/x", len(block), b"x") + pad(block) +
                ustar_header(b"plainname", len(data), b"0") + pad(data) + bytes(1024))
    print("written\t" + sys.argv[3])
elif mode == "element":
    total = 0
    for arg in sys.argv[2:]:
        key, value = arg.split("=", 1)
        r = record(key.encode(), bytes.fromhex(value))
        total += len(r)
        print("rec:%s\t%s" % (key, r.hex()))
    print("length\t%d" % total)
elif mode == "theirs":
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as t:
        info = tarfile.TarInfo("f")
        info.size = 0
        # Lengths: "a=bcd" -> 8, "path=a/b" -> 12, a 5-byte key with a 90-byte value -> 101.
        info.pax_headers = {"a": "bcd", "path": "a/b", "QQQQQ": "v" * 90}
        t.addfile(info)
    b = out.getvalue()
    assert b[156:157] == b"x"
    size = int(b[124:136].rstrip(b"\0 ").decode(), 8)
    block = b[512:512 + size]
    print("block\t" + block.hex())
    print("rec:a\t" + b"bcd".hex())
    print("rec:path\t" + b"a/b".hex())
    print("rec:QQQQQ\t" + (b"v" * 90).hex())
