#!/usr/bin/python3
# Writes the seed corpus of the srvreply target: an operation byte, then the server's replies,
# each a u32 LE data length, the wire image (16-byte prefix, 40-byte header: word 0, flags,
# command, error, kind, 28 argument bytes) and the data.
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
fuzz = os.path.dirname(here)
R = 0x40


def reply(command, data=b"", error=1, flags=R, kind=0, args=b""):
    header = struct.pack("<IIHBB", 0, flags, command, error, kind) + args.ljust(28, b"\0")[:28]
    return struct.pack("<I", len(data)) + bytes(16) + header + data


def corpus_bytes(target, name):
    with open(os.path.join(fuzz, target, "corpus", name), "rb") as f:
        return f.read()[1:]  # without the target's selector byte


def msgx(size, body=b""):
    # Account-manager data: version 10 first, then the body at 140.
    d = bytearray(size)
    d[0:4] = struct.pack("<I", 10)
    d[140:140 + len(body)] = body
    return bytes(d)


def datum(kind, value):
    return struct.pack("<IB", len(value), kind) + value


h = bytes(range(1, 21))
listreply = bytearray(corpus_bytes("acctrec", "list_reply"))
onepage = bytearray(listreply)
onepage[204:268] = b"\xff" * 64  # the page reached the end of the range
info_map = corpus_bytes("acctrec", "pinfo_map40")
pairs = corpus_bytes("srvmsg", "pairs_one")
hashref = datum(3, bytes([2]) + h)  # a persistent reference
v18 = struct.pack("<I", 2) + bytes([127, 0, 0, 1]) + struct.pack("<H", 29001) + bytes(12) + bytes([10, 0, 0, 2]) + struct.pack("<H", 29002) + bytes(12)

seeds = {
    "am-stats": bytes([0]) + reply(52, bytes(onepage)),
    "am-domains": bytes([1]) + reply(207, bytes(onepage)),
    "store-insert-notify": bytes([2]) + reply(166, hashref) + reply(173, info_map),
    "lock-busy-then-held": bytes([3]) + reply(454, error=118) + reply(454, b'<lock session-id="7" client-addr="10.0.0.9" client-id="c1" />', error=34) + reply(454) + reply(454),
    "conn-request4": bytes([4]) + reply(287, v18),
    "conn-request6": bytes([5]) + reply(429, struct.pack("<I", 1) + bytes(30)),
    "conn-rebuild4": bytes([6]) + reply(289, v18[4:22]),
    "conn-rebuild6": bytes([7]) + reply(431, bytes(30)),
    "conn-server": bytes([8]) + reply(294, args=bytes(20) + bytes([127, 0, 0, 1]) + struct.pack("<I", 29000)),
    "conn-pairs": bytes([9]) + reply(170, pairs),
}
os.makedirs(os.path.join(here, "corpus"), exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, "corpus", name), "wb") as f:
        f.write(data)
