#!/usr/bin/python3
"""Server message frames, written and read from the layout alone (struct, zlib).

    msgframe.py                      print the golden frames as "<name> <hex>" lines
    msgframe.py read FILE MODE       read the frame in FILE (length word first) and print its
                                     fields as "<name>\\t<value>" lines; MODE is "plain",
                                     "scrambled" or "crc"

Frame: u32 length L, then L bytes: u32 check word, u32 serial, f64 seq, a 40-byte header
(u32 word0, u32 flags, u16 command, u8 error, u8 kind, 20-byte trace hash, u32 word8, u32 word9),
a 38-byte extension when flags has 0x200 (u64 stripe, u64 target stripe, u32 origin node,
u32 origin address, u16 origin port, u32 origin thread, 8 reserved bytes), the data and 0..3 zero
pad bytes whose count is in flag bits 18-19. Scrambling XORs every whole 32-bit word after the
16-byte prefix with table[(serial ^ low word of seq) & 0xFF] and stores the XOR of the scrambled
words as the check word. Compressed data (flag 0x10) is u16 size (or u16 0 and u32 size when
the size is above 0xFFFD) followed by a zlib stream.
"""
import hashlib
import struct
import sys
import zlib

M64 = (1 << 64) - 1
COMPRESSED, RESPONSE, EXTENSION, HEADER_ONLY = 0x10, 0x40, 0x200, 0x1000
PRI_NORMAL = 2 << 10


def make_table():
    """The first eight words fixed, then splitmix64 from 0x5156485950455256, duplicates skipped."""
    t = [0x32DED8F3, 0x4DB487FA, 0x58F85F46, 0x03063862, 0x5A80C011, 0x03921218, 0x742C0AB0, 0x09B81CE2]
    s = 0x5156485950455256
    while len(t) < 256:
        s = (s + 0x9E3779B97F4A7C15) & M64
        z = s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
        v = (z ^ (z >> 31)) & 0xFFFFFFFF
        if v not in t:
            t.append(v)
    return t


TABLE = make_table()
assert hashlib.sha1(struct.pack("<256I", *TABLE)).hexdigest() == "3eb61c47aca22fe05a3447c5d461f6dac5ee1c1f"


def key(serial, seq):
    low = struct.unpack("<I", struct.pack("<d", seq)[:4])[0]
    return TABLE[(serial ^ low) & 0xFF]


def xor_words(body, k):
    """body with every whole word XORed with k, and the XOR of the words before and after."""
    out = bytearray(body)
    before = after = 0
    for i in range(0, len(body) - len(body) % 4, 4):
        w = struct.unpack_from("<I", body, i)[0]
        before ^= w
        after ^= w ^ k
        struct.pack_into("<I", out, i, w ^ k)
    return bytes(out), before, after


def frame(serial, seq, flags, command, data=b"", error=0, kind=0, word0=0, trace=bytes(20), word8=0,
          word9=0, ext=None, checkword=0, mode="plain", compress=False):
    if compress:
        size = struct.pack("<H", len(data)) if len(data) <= 0xFFFD else struct.pack("<HI", 0, len(data))
        data = size + zlib.compress(data, 9)
        flags |= COMPRESSED
    pad = (4 - len(data) % 4) % 4
    flags = (flags & ~0xC0000) | (pad << 18)
    body = struct.pack("<IIHBB20sII", word0, flags, command, error, kind, trace, word8, word9)
    if ext is not None:
        flags |= EXTENSION
        body = struct.pack("<IIHBB20sII", word0, flags, command, error, kind, trace, word8, word9)
        body += struct.pack("<QQIIHI8s", *ext)
    body += data + bytes(pad)
    if mode == "scrambled":
        body, _, checkword = xor_words(body, key(serial, seq))
    elif mode == "crc":
        span = 40 + (38 if ext is not None else 0) if flags & HEADER_ONLY else len(body)
        checkword = zlib.crc32(body[:span]) & 0xFFFFFFFF
    msg = struct.pack("<IId", checkword, serial, seq) + body
    return struct.pack("<I", len(msg)) + msg


EXT = (0x0000000100000002, 0x0001000200000003, 0x00010002, 0x0A010203, 28002, 12, b"RSVDRSVD")
REPEAT = b"backup server frame " * 15  # 300 bytes

CASES = [
    # GETKMOINFO (299), serial 7, seq 3: no data, no extension, 56 bytes.
    ("empty_request", frame(7, 3.0, 0, 299)),
    # One byte of data: pad count 3.
    ("one_byte", frame(8, 4.0, 0, 4, b"Z")),
    # Four bytes of data: pad count 0.
    ("four_bytes", frame(9, 5.0, 0, 4, b"WXYZ")),
    # A scrambled reply with the extension and five bytes of data (its last two bytes stay as
    # they are: the words are counted from the header).
    ("scrambled_reply", frame(0x1234, 70000.0, RESPONSE | PRI_NORMAL | (5 << 20), 2, b"hello", error=1, kind=4,
                              word0=0x01020304, trace=bytes(range(1, 21)), word8=0x11223344, word9=0xFFFFFFFF,
                              ext=EXT, mode="scrambled")),
    # 300 bytes above a threshold of 100: compressed at zlib level 9, then scrambled.
    ("compressed", frame(77, 123456789.0, 0, 3, REPEAT, mode="scrambled", compress=True)),
    # A CRC-32 check word over everything after the prefix, and one over the header only.
    ("crc_all", frame(5, 6.0, RESPONSE, 5, b"crc-checked data", error=1, mode="crc")),
    ("crc_header", frame(5, 7.0, RESPONSE | HEADER_ONLY, 5, b"data not covered", error=1, mode="crc")),
]


def read(path, mode):
    raw = open(path, "rb").read()
    (length,) = struct.unpack_from("<I", raw, 0)
    msg = raw[4:]
    assert len(msg) == length, (len(msg), length)
    checkword, serial, seq = struct.unpack_from("<IId", msg, 0)
    body = msg[16:]
    ok = "none"
    if mode == "scrambled":
        body, before, _ = xor_words(body, key(serial, seq))
        ok = "ok" if before == checkword else "bad"
    word0, flags, command, error, kind, trace, word8, word9 = struct.unpack_from("<IIHBB20sII", body, 0)
    used = 40
    out = [("serial", "%d" % serial), ("seq", repr(seq)), ("word0", "%08x" % word0), ("flags", "%08x" % flags),
           ("command", "%d" % command), ("error", "%d" % error), ("kind", "%d" % kind), ("trace", trace.hex()),
           ("word8", "%08x" % word8), ("word9", "%08x" % word9)]
    if flags & EXTENSION:
        out.append(("ext", "%x %x %08x %08x %d %d %s" % (struct.unpack_from("<QQIIHI8s", body, used)[:6]
                                                         + (body[used + 30:used + 38].hex(),))))
        used += 38
    if mode == "crc":
        span = used if flags & HEADER_ONLY else len(body)
        ok = "ok" if zlib.crc32(body[:span]) & 0xFFFFFFFF == checkword else "bad"
    pad = (flags >> 18) & 3
    data = body[used:len(body) - pad] if len(body) > used else b""
    assert body[len(body) - pad:] == bytes(pad) or len(body) == used
    if flags & COMPRESSED:
        (size,) = struct.unpack_from("<H", data, 0)
        off = 2
        if size == 0:
            (size,) = struct.unpack_from("<I", data, 2)
            off = 6
        data = zlib.decompress(data[off:])
        assert len(data) == size
    out += [("check", ok), ("datasize", "%d" % len(data)), ("data", hashlib.sha1(data).hexdigest())]
    for name, value in out:
        print("%s\t%s" % (name, value))


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "read":
        read(sys.argv[2], sys.argv[3])
    else:
        for name, data in CASES:
            print(name, data.hex())
