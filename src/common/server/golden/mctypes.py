#!/usr/bin/python3
"""Writes mctypes.txt: golden credential and authorization records built with struct from the
layout alone. Run from this folder:
    /usr/bin/python3 mctypes.py > mctypes.txt
Each line is "<name> <hex bytes>".
"""
import hashlib
import struct


def cred(kind, value):
    return struct.pack("<I32s", kind, value)


def auth(user, domainid, priv, credential, domain, pathlevel):
    return struct.pack("<32sII36s32sI", user, domainid, priv, credential, domain, pathlevel)


PW40 = b"abcdefghij" * 4
print("cred_clear40", cred(1, PW40[:30]).hex())
print("cred_clear40_digest", hashlib.sha1(PW40[:20]).hexdigest())
H = bytes(range(0x10, 0x24))
print("cred_enc", cred(2, H).hex())
print("enc_text", ("enc{%s}" % H.hex()).encode().hex())
print("auth_pw", auth(b"alice", 0, 0xFFFFFFFF, cred(1, b"secret-pw"), b"corp", 3).hex())
print("auth_numeric", auth(b"bob", 7, 0xFFFFFFFF, cred(0, b""), b"", 0).hex())
print("auth_anon", auth(b"anonuser", 0, 0xFFFFFFFF, cred(0, b""), b"quendel", 2).hex())
