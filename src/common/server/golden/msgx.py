#!/usr/bin/python3
"""Writes msgx.txt: golden account-manager request data built with struct from the layout alone.
Run from this folder:
    /usr/bin/python3 msgx.py > msgx.txt
Each line is "<name> <hex bytes>".
"""
import struct


def cred(kind, value):
    return struct.pack("<I32s", kind, value)


def auth(user, domainid, priv, credential, domain, pathlevel):
    return struct.pack("<32sII36s32sI", user, domainid, priv, credential, domain, pathlevel)


def request(body_size, mode, a, subcmd, path, operation=0, body=b""):
    size = body_size + len(path) + 2
    trajsz = len(path) + 2
    hdr = struct.pack("<II112sIIIII", 10, mode, a, size - trajsz, subcmd, trajsz, 0, operation)
    data = hdr + body
    data += bytes(size - trajsz - len(data)) + path + b"\0\0"
    assert len(data) == size
    return data


ALICE = auth(b"alice", 0, 0xFFFFFFFF, cred(1, b"secret-pw"), b"corp", 3)
# Login on "/a/b" from the root (level 0): path level 3 is above it, so a search for command 44.
print("login", request(144, 1, ALICE, 44, b"/a/b").hex())
# A list request (command 52) over "" with the anonymous authorization at level 0: direct.
ANON = auth(b"anonuser", 0, 0xFFFFFFFF, cred(0, b""), b"quendel", 0)
rng = struct.pack("<64s64sII", b"a", b"", 10, 1)
print("list", request(276, 2, ANON, 0, b"", body=rng).hex())
# A text request with path level 0 on "/x": one level below, so ACCESS_CHILD for command 60.
BOB = auth(b"bob", 7, 5, cred(0, b""), b"", 0)
print("text", request(len(b"hello") + 146, 2, BOB, 60, b"/x", body=struct.pack("<I", 0) + b"hello").hex())
