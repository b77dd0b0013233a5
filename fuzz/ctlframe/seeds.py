#!/usr/bin/python3
# Writes the seed corpus of the ctlframe target: a control byte, then control frames as a peer
# sends them (length word, marker, version, CRC-32 of the header with the payload length, payload:
# the text for version 1, its zlib stream at level 6 for versions 2 and 3).
import os
import struct
import zlib

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def frame(text, version, crc_len=None, marker=0xA5):
    body = text if version == 1 else zlib.compress(text, 6)
    n = len(body) if crc_len is None else crc_len
    crc = zlib.crc32(bytes([marker, version]) + struct.pack("<I", n))
    return struct.pack("<IBBI", len(body) + 6, marker, version, crc) + body


ctl = b'<ctl_event mid="1.2.3" wid="7" pid="scc" pidnum="101"><status code="0" text="ok" /></ctl_event>'
hello = b'<greeting mid="9" pid="scc" pidnum="101" version="7.2" processid="77" key="k1" msgver2="3" max_message_size="200" />'
hello_v1 = b'<greeting mid="9" pid="scc" pidnum="101" msgver="1" max_message_size="-5" />'
seeds = {
    "v1-event": bytes([0]) + frame(ctl, 1),
    "v3-event": bytes([3]) + frame(ctl, 3),
    "v2-two-frames-partial": bytes([4 | 1]) + frame(hello, 2) + frame(ctl, 3),
    "v3-bomb-small-limit": bytes([0]) + frame(b"<a>" + b"x" * 200000 + b"</a>", 3),
    "bad-crc": bytes([3]) + frame(ctl, 3, crc_len=5),
    "trailing-after-stream": bytes([3]) + (lambda f: struct.pack("<I", struct.unpack("<I", f[:4])[0] + 3) + f[4:] + b"abc")(frame(ctl, 3)),
    "greeting-then-frame-beyond-its-maximum": bytes([3]) + frame(hello, 3) + frame(ctl, 1) + frame(ctl.replace(b'text="ok"', b'text="' + b"o" * 300 + b'"'), 1),
    "greeting-v1": bytes([1]) + frame(hello_v1, 1) + frame(ctl, 2),
    "short-frame": bytes([3]) + struct.pack("<I", 3) + b"\xa5\x01\x00",
}
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
