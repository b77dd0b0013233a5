#!/usr/bin/python3
"""One backup-server node written from the wire format alone (struct, socket, xml.etree).

It listens on a loopback port and prints "port N", takes one connection, answers the version
word with 0x7000000D (accepted, no scrambling), reads one GETKMOINFO (299) or GETKMOINFO6 (427)
request, checks its "clientinfo" document and answers with the node information below; then it
prints what it received: "request command=.. key=ADDRESS:PORT clientname=.. maxmessagedatasize=..".

Usage: kmo_node.py [--v6] MAXMESSAGEDATASIZE
"""
import socket
import struct
import sys
import time
import xml.etree.ElementTree as ET

GUARD = 20.0
F_RESPONSE, F_EXTENSION = 0x40, 0x200


def read_exact(c, n):
    b = b""
    while len(b) < n:
        part = c.recv(n - len(b))
        if not part:
            raise EOFError("closed after %d of %d bytes" % (len(b), n))
        b += part
    return b


def main():
    v6 = "--v6" in sys.argv
    maxsize = sys.argv[-1]
    s = socket.socket(socket.AF_INET6 if v6 else socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("::1" if v6 else "127.0.0.1", 0))
    s.listen(1)
    s.settimeout(GUARD)
    print("port %d" % s.getsockname()[1], flush=True)
    c, _ = s.accept()
    c.settimeout(GUARD)
    struct.unpack("<I", read_exact(c, 4))  # the version word
    c.sendall(struct.pack("<I", 0x7000000D))

    (length,) = struct.unpack("<I", read_exact(c, 4))
    msg = read_exact(c, length)
    check, serial, seq = struct.unpack_from("<IId", msg, 0)
    header = msg[16:56]
    flags, command, error, kind = struct.unpack_from("<IHBB", header, 4)
    at = 56 + (38 if flags & F_EXTENSION else 0)
    pad = (flags >> 18) & 3
    data = msg[at:len(msg) - pad]
    args = header[12:40]
    if command == 299:
        a, port = struct.unpack_from("<II", args, 20)
        key = "%d.%d.%d.%d:%d" % (a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255, port)
    else:
        addr = socket.inet_ntop(socket.AF_INET6, args[0:16])
        (port,) = struct.unpack_from("<H", args, 16)
        key = "[%s]:%d" % (addr, port)
    doc = ET.fromstring(data.decode())
    assert doc.tag == "clientinfo", doc.tag

    answer = ('<kmoinfo servertime="%.3f" iscatserver="false" compressed="true" maxmessage="477" '
              'systemcreatetime="7654321" fullserverversion="4.2.0-9" maxmessagedatasize="%s" '
              'maxatomchunksize="65536" maxcompchunksize="32768"/>' % (time.time(), maxsize)).encode()
    pad = (4 - len(answer) % 4) % 4
    rheader = bytearray(header)
    struct.pack_into("<IHBB", rheader, 4, (flags & ~(3 << 18) & ~0x10) | F_RESPONSE | (pad << 18), command, 1, kind)
    body = bytes(rheader) + (msg[56:94] if flags & F_EXTENSION else b"") + answer + bytes(pad)
    reply = struct.pack("<IId", 0, serial, seq) + body
    c.sendall(struct.pack("<I", len(reply)) + reply)
    print("request command=%d key=%s clientname=%s maxmessagedatasize=%s" %
          (command, key, doc.get("clientname"), doc.get("maxmessagedatasize")), flush=True)
    # Wait for the client to close.
    try:
        c.recv(1)
    except OSError:
        pass
    c.close()


if __name__ == "__main__":
    main()
