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
info_atomic = corpus_bytes("acctrec", "pinfo_atomic")
info_map = corpus_bytes("acctrec", "pinfo_map40")
pairs = corpus_bytes("srvmsg", "pairs_one")
hashref = datum(3, bytes([2]) + h)  # a persistent reference
v18 = struct.pack("<I", 2) + bytes([127, 0, 0, 1]) + struct.pack("<H", 29001) + bytes(12) + bytes([10, 0, 0, 2]) + struct.pack("<H", 29002) + bytes(12)

seeds = {
    "am-names-one-page": bytes([0]) + reply(50, bytes(onepage)),
    "am-names-two-pages": bytes([0]) + reply(50, bytes(listreply)) + reply(50, bytes(onepage)),
    "am-access-descending": bytes([1]) + reply(51, bytes(listreply)),
    "am-backups": bytes([2]) + reply(53, bytes(onepage)),
    "am-stats": bytes([3]) + reply(52, bytes(onepage)),
    "am-login": bytes([4]) + reply(1, corpus_bytes("acctrec", "reply_login"), args=h),
    "am-resolve-chain": bytes([5]) + reply(1, msgx(224, b"b".ljust(64, b"\0") + bytes(range(2, 22)))) + reply(1, msgx(224, b"a".ljust(64, b"\0") + bytes(range(2, 22)))),
    "store-atomic-read": bytes([6]) + reply(172, info_atomic) + reply(160, bytes(100)),
    "store-map-pages": bytes([7]) + reply(170, pairs, error=35, args=bytes(24) + struct.pack("<I", 1)) + reply(170, pairs),
    "store-lookup-insert": bytes([8]) + reply(165, corpus_bytes("srvmsg", "datum_uint")) + reply(166, hashref),
    "store-walk-atomic": bytes([9]) + reply(171, args=h) + reply(165, hashref) + reply(172, info_map) + reply(165, hashref) + reply(172, info_map) + reply(165, hashref) + reply(172, info_atomic),
    "store-walk-info": bytes([10]) + reply(171, args=h) + reply(165, hashref) + reply(172, info_map) + reply(165, hashref) + reply(172, info_map),
    "store-readpath": bytes([11]) + reply(171, args=h) + reply(165, hashref) + reply(172, info_map) + reply(165, hashref) + reply(172, info_atomic) + reply(172, info_atomic) + reply(160, bytes(40)),
    "lock-busy-then-held": bytes([12]) + reply(454, error=118) + reply(454, b'<lock session-id="7" client-addr="10.0.0.9" client-id="c1" />', error=34) + reply(454) + reply(454),
    "conn-request4": bytes([13]) + reply(287, v18),
    "conn-request6": bytes([14]) + reply(429, struct.pack("<I", 1) + bytes(30)),
    "conn-rebuild4": bytes([15]) + reply(289, v18[4:22]),
    "conn-server": bytes([17]) + reply(294, args=bytes(20) + bytes([127, 0, 0, 1]) + struct.pack("<I", 29000)),
    "conn-pairs": bytes([18]) + reply(170, pairs),
}
os.makedirs(os.path.join(here, "corpus"), exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, "corpus", name), "wb") as f:
        f.write(data)
