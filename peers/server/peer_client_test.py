#!/usr/bin/python3
"""A client of the server wire written from the format alone (struct, zlib, socket), run against
the server peer program: version handshake, frames both ways scrambled and not, compressed data,
CRC-32 check words and the peer's faults, over IPv4 and IPv6.

Usage: peer_client_test.py PATH-TO-qv_server_peer
"""
import os
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

PEER = None
GUARD = 20.0  # seconds; only keeps a broken run from hanging

# ---- The format --------------------------------------------------------------------------------

def load_table():
    """The 256 scramble words, from the one table file beside the sources of the system."""
    here = os.path.dirname(os.path.abspath(__file__))
    src = open(os.path.join(here, "peer_scramble.cpp")).read()
    words = [int(w, 16) for w in re.findall(r"0x[0-9a-f]{8}", src)]
    assert len(words) == 256
    return words

TABLE = load_table()
TABLE_SHA1 = "3eb61c47aca22fe05a3447c5d461f6dac5ee1c1f"

F_NOREPLY, F_COMPRESSED, F_RESPONSE, F_EXTENSION, F_HEADERCHECK = 0x1, 0x10, 0x40, 0x200, 0x1000


class Msg:
    def __init__(self, serial=0, seq=0.0, command=0, flags=0, error=0, kind=0, data=b"",
                 header=None, extension=None, checkword=0):
        self.serial, self.seq, self.data, self.checkword = serial, seq, data, checkword
        self.header = bytearray(header if header is not None else bytes(40))
        if header is None:
            struct.pack_into("<IHBB", self.header, 4, flags, command, error, kind)
        self.extension = extension if extension is not None else bytes(16) + b"\xff" * 4 + bytes(18)

    @property
    def flags(self): return struct.unpack_from("<I", self.header, 4)[0]
    @property
    def command(self): return struct.unpack_from("<H", self.header, 8)[0]
    @property
    def error(self): return self.header[10]


def xor_words(b):
    x = 0
    for (w,) in struct.iter_unpack("<I", b[: len(b) // 4 * 4]):
        x ^= w
    return x


def scramble(body, serial, seq):
    k = TABLE[(serial ^ struct.unpack("<Q", struct.pack("<d", seq))[0]) & 0xFF]
    out = bytearray(body)
    for i in range(0, len(out) // 4 * 4, 4):
        struct.pack_into("<I", out, i, struct.unpack_from("<I", out, i)[0] ^ k)
    return bytes(out)


def encode(m, scrambled=True, crc=False):
    """The message bytes (no length word)."""
    pad = (4 - len(m.data) % 4) % 4
    header = bytearray(m.header)
    flags = (m.flags & ~(3 << 18)) | (pad << 18)
    struct.pack_into("<I", header, 4, flags)
    body = bytes(header) + (m.extension if flags & F_EXTENSION else b"") + m.data + bytes(pad)
    check = m.checkword
    if crc:
        covered = 40 + (38 if flags & F_EXTENSION else 0) if flags & F_HEADERCHECK else len(body)
        check = zlib.crc32(body[:covered])
    if scrambled:
        body = scramble(body, m.serial, m.seq)
        if not crc:
            check = xor_words(body)
    return struct.pack("<IId", check, m.serial, m.seq) + body


def frame(m, **kw):
    b = encode(m, **kw)
    return struct.pack("<I", len(b)) + b


def decode(b, scrambled, crc=False):
    """Returns (Msg, status) for one message; status 'ok' or the failure."""
    if len(b) < 16:
        return None, "short_prefix"
    check, serial, seq = struct.unpack_from("<IId", b, 0)
    body = b[16:]
    if scrambled:
        received_xor = xor_words(body)
        body = scramble(body, serial, seq)
    if len(body) < 40:
        return None, "short_header"
    flags = struct.unpack_from("<I", body, 4)[0]
    at = 40
    ext = None
    if flags & F_EXTENSION:
        if len(body) < 78:
            return None, "short_extension"
        ext, at = body[40:78], 78
    pad = (flags >> 18) & 3
    rest = len(body) - at
    data = b""
    if rest > 0:
        if rest <= pad:
            return None, "short_packet"
        data = body[at:len(body) - pad]
    if crc:
        value = zlib.crc32(body[:at] if flags & F_HEADERCHECK else body)
        if value != check:
            return None, "check_mismatch"
    elif scrambled and received_xor != check:
        return None, "check_mismatch"
    m = Msg(serial, seq, header=body[:40], extension=ext, data=data, checkword=check)
    if flags & F_COMPRESSED and data:
        m.data = uncompress_buffer(data)
    return m, "ok"


def checksum64(b):
    x = len(b)
    for i, c in enumerate(b):
        x ^= c << (8 * (i % 8))
    return x


def compress_zlib(src):
    prefix = struct.pack("<H", len(src)) if len(src) <= 0xFFFD else struct.pack("<HI", 0, len(src))
    return prefix + zlib.compress(src, 9)


def uncompress_buffer(b):
    layout = struct.unpack_from("<H", b, 0)[0]
    if layout == 1:
        size, mode, enc, cs = struct.unpack_from("<IBBQ", b, 2)
        assert enc == 0
        if mode == 0:
            out = b[16:]
        else:
            import lzo  # python3-lzo
            out = lzo.decompress(b[16:], False, size)
        assert cs == 0 or checksum64(out) == cs, "checksum"
        assert len(out) == size
        return out
    if layout == 2:
        assert b[2:4] == b"\xdd\x71"
        return b[4:]
    size, at = (layout, 2) if layout else (struct.unpack_from("<I", b, 2)[0], 6)
    out = zlib.decompress(b[at:])
    assert len(out) == size
    return out

# ---- The program under test ----------------------------------------------------------------------

class Peer:
    def __init__(self, scenario="", v6=False, manual_clock=False, extra=()):
        self.dir = tempfile.TemporaryDirectory()
        path = os.path.join(self.dir.name, "scenario")
        with open(path, "w") as f:
            f.write(scenario)
        args = [PEER, "--scenario", path] + (["--v6"] if v6 else []) + \
               (["--manual-clock"] if manual_clock else []) + list(extra)
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("port "), line
        self.port = int(line.split()[1])
        if "udp on" in scenario:
            line = self.proc.stdout.readline()
            assert line.startswith("udp-port "), line
            self.udp_port = int(line.split()[1])
        self.nodes = []
        if "--nodes" in extra:
            count = sum(int(n) for n in extra[list(extra).index("--nodes") + 1].split(","))
            for _ in range(count):
                line = self.proc.stdout.readline()
                assert line.startswith("node "), line
                self.nodes.append(dict(kv.split("=", 1) for kv in line.split()[2:]))
        self.host = "::1" if v6 else "127.0.0.1"
        self.family = socket.AF_INET6 if v6 else socket.AF_INET

    def ask(self, cmd):
        self.proc.stdin.write(cmd + "\n")
        self.proc.stdin.flush()
        lines = []
        for line in self.proc.stdout:
            if line.strip() == "end":
                return lines
            lines.append(line.strip())
        raise AssertionError("peer ended")

    def requests(self):
        out = []
        for line in self.ask("requests"):
            fields = dict(kv.split("=", 1) for kv in line.split()[1:])
            out.append(fields)
        return out

    def connect(self, port=None):
        s = socket.socket(self.family, socket.SOCK_STREAM)
        s.settimeout(GUARD)
        s.connect((self.host, port or self.port))
        return s

    def close(self):
        self.proc.stdin.close()
        assert self.proc.wait(timeout=GUARD) == 0
        self.proc.stdout.close()
        self.dir.cleanup()


def recv_exact(s, n):
    b = b""
    while len(b) < n:
        part = s.recv(n - len(b))
        if not part:
            break
        b += part
    return b


def recv_frame(s):
    (n,) = struct.unpack("<I", recv_exact(s, 4))
    b = recv_exact(s, n)
    assert len(b) == n
    return b


def handshake(s, word=0x00800000):
    s.sendall(struct.pack("<I", word))
    r = recv_exact(s, 4)
    return struct.unpack("<I", r)[0] if len(r) == 4 else None

# ---- Tests ---------------------------------------------------------------------------------------

class Handshake(unittest.TestCase):
    def test_answers_as_scripted(self):
        cases = [  # plan, expected reply word, connection goes on
            ("accept", 0x3000000D, True),
            ("unscrambled", 0x7000000D, True),
            ("mismatch 12", 0x3000000C, False),
            ("bounce", 0, False),
            ("close", None, False),
        ]
        peer = Peer("".join("handshake %s\n" % c[0] for c in cases))
        try:
            for plan, word, goes_on in cases:
                with self.subTest(plan=plan), peer.connect() as s:
                    self.assertEqual(handshake(s), word)
                    if not goes_on:
                        self.assertEqual(s.recv(1), b"")  # closed by the peer
            conns = peer.ask("connections")
            self.assertTrue(all("version=0x00800000" in c for c in conns))
        finally:
            peer.close()

    def test_privilege_six_is_refused_without_answer(self):
        peer = Peer()
        try:
            with peer.connect() as s:
                self.assertIsNone(handshake(s, 0x00800006))
        finally:
            peer.close()


class Frames(unittest.TestCase):
    def round_trip(self, v6, scrambled):
        peer = Peer("handshake-default %s\n" % ("accept" if scrambled else "unscrambled"), v6=v6)
        try:
            with peer.connect() as s:
                self.assertEqual(handshake(s), 0x3000000D if scrambled else 0x7000000D)
                for i, data in enumerate([b"", b"a", b"abcd", bytes(range(256)) * 3]):
                    req = Msg(serial=1000 + i, seq=7.0 + i, command=299, flags=0x400 | (5 << 20),
                              data=data)
                    s.sendall(frame(req, scrambled=scrambled))
                    raw = recv_frame(s)
                    # The echo is the request with R set, byte for byte as this side encodes it.
                    want = Msg(serial=req.serial, seq=req.seq, command=299,
                               flags=req.flags | F_RESPONSE, data=data)
                    self.assertEqual(raw, encode(want, scrambled=scrambled))
                    m, status = decode(raw, scrambled)
                    self.assertEqual(status, "ok")
                    self.assertEqual((m.serial, m.seq, m.data), (req.serial, req.seq, data))
                # with the extension: 94 + data, a length of the form 4k + 2
                ext = struct.pack("<QQIIHIQ", 11, 12, 0x00010002, 0x7F000001, 8080, 7, 99)
                req = Msg(serial=5, seq=3.0, command=5, flags=F_EXTENSION, data=b"xyz",
                          extension=ext)
                self.assertEqual(len(encode(req)) % 4, 2)
                s.sendall(frame(req, scrambled=scrambled))
                m, status = decode(recv_frame(s), scrambled)
                self.assertEqual((status, m.extension, m.data), ("ok", ext, b"xyz"))
            reqs = peer.requests()
            self.assertEqual(len(reqs), 5)
            self.assertEqual(reqs[3]["data"], (bytes(range(256)) * 3).hex())
            self.assertTrue(all(r["scrambled"] == str(int(scrambled)) for r in reqs))
        finally:
            peer.close()

    def test_round_trip(self):
        for v6 in (False, True):
            for scrambled in (True, False):
                with self.subTest(v6=v6, scrambled=scrambled):
                    self.round_trip(v6, scrambled)

    def test_flag_a_gets_no_echo(self):
        peer = Peer()
        try:
            with peer.connect() as s:
                handshake(s)
                s.sendall(frame(Msg(serial=1, seq=1.0, command=7, flags=F_NOREPLY)))
                s.sendall(frame(Msg(serial=2, seq=2.0, command=7)))
                m, _ = decode(recv_frame(s), True)
                self.assertEqual(m.serial, 2)
        finally:
            peer.close()

    def test_compressed_data_both_ways(self):
        data = b"compress me " * 500
        layouts = ["zlib", "format2", "stored", "lzo"]
        peer = Peer("".join("reply any echo compress %s\n" % c for c in layouts))
        try:
            with peer.connect() as s:
                handshake(s)
                for i, layout in enumerate(layouts):
                    with self.subTest(layout=layout):
                        # the request: headerless zlib from this side
                        req = Msg(serial=i, seq=float(i), command=9, flags=F_COMPRESSED,
                                  data=compress_zlib(data))
                        s.sendall(frame(req))
                        raw = recv_frame(s)
                        m, status = decode(raw, True)
                        self.assertEqual(status, "ok")
                        self.assertTrue(m.flags & F_COMPRESSED)
                        self.assertEqual(m.data, data)
            reqs = peer.requests()
            self.assertTrue(all(r["compressed"] == "1" and r["data"] == data.hex() for r in reqs))
            self.assertTrue(all(int(r["flags"], 16) & F_COMPRESSED == 0 for r in reqs))
        finally:
            peer.close()

    def test_crc_check_words(self):
        peer = Peer("crc on\nhandshake-default unscrambled\n")
        try:
            with peer.connect() as s:
                handshake(s)
                s.sendall(frame(Msg(serial=1, seq=1.0, command=3, data=b"crc"),
                                scrambled=False, crc=True))
                m, status = decode(recv_frame(s), False, crc=True)
                self.assertEqual((status, m.data), ("ok", b"crc"))
                # header-only check: the data is not covered
                s.sendall(frame(Msg(serial=2, seq=2.0, command=3, flags=F_HEADERCHECK,
                                    data=b"any"), scrambled=False, crc=True))
                m, status = decode(recv_frame(s), False, crc=True)
                self.assertEqual(status, "ok")
                # a wrong check word is recorded and not answered
                bad = bytearray(frame(Msg(serial=3, seq=3.0, command=3), scrambled=False, crc=True))
                bad[4] ^= 1
                s.sendall(bytes(bad))
                self.assertEqual(peer.ask("wait-requests 3"), ["ok"])
                s.sendall(frame(Msg(serial=4, seq=4.0, command=3), scrambled=False, crc=True))
                m, status = decode(recv_frame(s), False, crc=True)
                self.assertEqual(m.serial, 4)
            self.assertEqual([r["status"] for r in peer.requests()],
                             ["ok", "ok", "check_mismatch", "ok"])
        finally:
            peer.close()


class Datagrams(unittest.TestCase):
    def test_a_datagram_is_a_frame_without_length_word(self):
        for v6 in (False, True):
            with self.subTest(v6=v6):
                peer = Peer("udp on\n", v6=v6)
                try:
                    with socket.socket(peer.family, socket.SOCK_DGRAM) as s:
                        s.settimeout(GUARD)
                        req = Msg(serial=77, seq=12.0, command=40, data=b"datagram")
                        s.sendto(encode(req), (peer.host, peer.udp_port))
                        raw, _ = s.recvfrom(70000)
                        want = Msg(serial=77, seq=12.0, command=40, flags=F_RESPONSE,
                                   data=b"datagram")
                        self.assertEqual(raw, encode(want))
                    reqs = peer.requests()
                    self.assertEqual((reqs[0]["conn"], reqs[0]["length"]), ("0", "64"))
                finally:
                    peer.close()


class Faults(unittest.TestCase):
    def test_reply_faults(self):
        peer = Peer("reply 1 echo cut 10\n"
                    "reply 2 echo length 0xfffffff0\n"
                    "reply 3 echo badcheck\n"
                    "reply 4 error 7 data 0102030405 short\n"
                    "reply 5 echo truncate 20\n"
                    "reply 6 none drop\n")
        try:
            def ask(cmd):
                s = peer.connect()
                handshake(s)
                s.sendall(frame(Msg(serial=cmd, seq=1.0, command=cmd, data=b"abcdefgh")))
                return s

            with ask(1) as s:
                self.assertEqual(len(recv_exact(s, 100)), 10)  # then the connection ends
            with ask(2) as s:
                self.assertEqual(struct.unpack("<I", recv_exact(s, 4))[0], 0xFFFFFFF0)
            with ask(3) as s:
                self.assertEqual(decode(recv_frame(s), True)[1], "check_mismatch")
            with ask(4) as s:
                raw = recv_frame(s)
                self.assertEqual(len(raw), 58)
                self.assertEqual(decode(raw, True)[1], "short_packet")
            with ask(5) as s:
                raw = recv_frame(s)
                self.assertEqual(len(raw), 20)
                self.assertEqual(decode(raw, True)[1], "short_header")
            with ask(6) as s:
                self.assertEqual(s.recv(1), b"")
        finally:
            peer.close()

    def test_stall_waits_for_the_peer_clock(self):
        peer = Peer("reply 8 echo stall 30000\n", manual_clock=True)
        try:
            with peer.connect() as s:
                handshake(s)
                s.sendall(frame(Msg(serial=1, seq=1.0, command=8)))
                self.assertEqual(peer.ask("wait-stalled 1"), ["ok"])
                self.assertEqual(select.select([s], [], [], 0)[0], [])
                peer.ask("step 29999")
                self.assertEqual(select.select([s], [], [], 0)[0], [])
                peer.ask("step 1")
                m, status = decode(recv_frame(s), True)
                self.assertEqual((status, m.serial), ("ok", 1))
        finally:
            peer.close()

    def test_oversized_length_word_closes(self):
        peer = Peer()
        try:
            with peer.connect() as s:
                handshake(s)
                s.sendall(struct.pack("<I", 0x80000000))
                self.assertEqual(s.recv(1), b"")
            self.assertEqual(peer.ask("wait-closed 1"), ["ok"])
            self.assertIn("bad-length=0x80000000", peer.ask("connections")[0])
        finally:
            peer.close()


class Topology(unittest.TestCase):
    """The program as a server of several nodes: the dispatcher table and a login, as bytes."""

    def ask(self, s, m):
        s.sendall(frame(m))
        r, status = decode(recv_frame(s), scrambled=True)
        self.assertEqual(status, "ok")
        self.assertEqual((r.serial, r.seq), (m.serial, m.seq))
        self.assertTrue(r.flags & F_RESPONSE)
        return r

    def test_table_and_login(self):
        p = Peer(extra=("--nodes", "2,1", "--account", "alice:s3cret"))
        try:
            self.assertEqual([n["datacenter"] for n in p.nodes], ["0", "0", "1"])
            self.assertEqual([n["id"] for n in p.nodes], ["0x00000000", "0x00000001", "0x00010000"])
            s = p.connect(int(p.nodes[2]["port"]))
            self.assertEqual(handshake(s), 0x3000000D)
            t = self.ask(s, Msg(serial=1, seq=1.5, command=115))
            self.assertEqual(t.error, 1)
            (dcs,) = struct.unpack_from("<H", t.data, 0)
            self.assertEqual(dcs, 2)
            recs = [struct.unpack_from("<IHH", t.data, 2 + 8 * i) for i in range((len(t.data) - 2) // 8)]
            self.assertEqual(recs, [(0x7F000001, int(n["table-port"]), int(n["datacenter"])) for n in p.nodes])

            def login(password):
                auth = b"alice".ljust(32, b"\0") + struct.pack("<II", 0, 0xFFFFFFFF) + \
                       struct.pack("<I", 1) + password.ljust(32, b"\0") + bytes(32) + struct.pack("<I", 0)
                body = struct.pack("<II", 10, 2) + auth + bytes(140 - 8 - len(auth)) + b"/\0\0"
                return Msg(serial=2, seq=2.0, command=44, data=body)
            self.assertEqual(self.ask(s, login(b"wrong")).error, 5)
            self.assertEqual(self.ask(s, login(b"s3cret")).error, 1)
            s.close()
            self.assertEqual(p.ask("wait-requests 3"), ["ok"])
            got = [r for r in p.requests() if r["node"] == "2"]
            self.assertEqual([r["command"] for r in got], ["115", "44", "44"])
        finally:
            p.close()


def golden():
    """Prints the golden frames the C++ tests pin."""
    a = Msg(serial=7, seq=3.0, command=299, flags=0x800, data=b"abc")
    print("scrambled", frame(a).hex())
    ext = struct.pack("<QQIIHIQ", 1, 2, 0x00030004, 0x0A000001, 443, 9, 0x1122334455667788)
    b = Msg(serial=0x01020304, seq=65536.5, command=5, flags=F_EXTENSION | F_RESPONSE, error=1,
            kind=2, data=b"\x00\x01\x02\x03\x04\x05", extension=ext, checkword=0xCAFEF00D)
    print("plain", frame(b, scrambled=False).hex())
    print("crc", frame(b, scrambled=False, crc=True).hex())


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--golden":
        golden()
        sys.exit(0)
    PEER = sys.argv.pop(1)
    import hashlib
    assert hashlib.sha1(b"".join(struct.pack("<I", w) for w in TABLE)).hexdigest() == TABLE_SHA1
    unittest.main()
