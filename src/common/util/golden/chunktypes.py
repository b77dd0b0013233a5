#!/usr/bin/python3
"""Writes chunktypes.txt: every value of the three chunk-type encodings with its text and its
conversions, worked out here from the rules of the formats alone (not from the C++ code).

Run from this folder: /usr/bin/python3 chunktypes.py > chunktypes.txt

Lines (fields separated by '|'):
  t|<byte hex>|<valid>|<text>|<16-bit form hex>|<older byte>|<assertions>|<element size>
  c|<byte>|<text>|<one-byte form hex>|<16-bit form hex>
  u|<value hex>|<valid>|<text>|<one-byte form hex>|<assertions>|<older byte>|<assertions>
"""

NAMES = {0: "empty", 1: "atomic", 2: "rwheader", 3: "recipe8", 4: "extatomic", 6: "recipe2", 7: "recipe4"}
ELEMSIZE = {3: 28, 6: 22, 7: 24}
DIR_KINDS = (1, 3, 6, 7)


def flags_text(d, e, h):
    return ("(dir)" if d else "") + ("(encrypted)" if e else "") + ("(hints)" if h else "")


def t_text(b):
    k = b & 0x1F
    base = NAMES[k] if k in NAMES else "unknown(%x)" % b
    return base + flags_text(b & 0x20, b & 0x40, b & 0x80)


def u_text(u):
    k = u & 0xFF
    base = NAMES[k] if k in NAMES else "unknown(%d)" % u
    return base + flags_text(u & 0x100, u & 0x200, u & 0x400)


def c_text(b):
    if b == 0:
        return "encrypted"
    low = b & 7
    if low == 1:
        s = "atomic"
    elif b == 2:
        s = "rwheader"
    elif b == 5:
        s = "empty"
    elif b == 4:
        s = "extatomic"
    elif low == 6:
        s = "recipe2"
    elif low == 7:
        s = "recipe4"
    elif low == 3:
        s = "recipe8"
    else:
        s = "unknown"
    if b in (9, 11, 14, 15):
        s += "(dir)"
    return s


def to_older(kind, d):
    """(older byte, assertions) from a kind and the directory flag."""
    if kind not in NAMES:
        return 0, 1
    c = 5 if kind == 0 else kind
    if d:
        if kind in DIR_KINDS:
            c |= 8
        else:
            return c, 1
    return c, 0


def older_parts(b):
    if b == 0:
        return 1, False, True
    if b == 5:
        return 0, False, False
    return b & 7, b in (9, 11, 14, 15), False


def main():
    for b in range(256):
        k = b & 0x1F
        u = k | (0x100 if b & 0x20 else 0) | (0x200 if b & 0x40 else 0) | (0x400 if b & 0x80 else 0)
        c, a = to_older(k, b & 0x20)
        print("t|%02x|%d|%s|%03x|%d|%d|%d" % (b, 1 if k in NAMES else 0, t_text(b), u, c, a, ELEMSIZE.get(k, -1)))
    for b in range(256):
        k, d, e = older_parts(b)
        t = k | (0x20 if d else 0) | (0x40 if e else 0)
        u = k | (0x100 if d else 0) | (0x200 if e else 0)
        print("c|%d|%s|%02x|%03x" % (b, c_text(b), t, u))
    for u in range(0x1000):
        k = u & 0xFF
        valid = 1 if k in NAMES and (u & 0xF800) == 0 else 0
        if u & 0xE0:
            t, ta = 0, 1
        else:
            t = (u & 0x1F) | (0x20 if u & 0x100 else 0) | (0x40 if u & 0x200 else 0) | (0x80 if u & 0x400 else 0)
            ta = 0
        c, ca = to_older(k, u & 0x100)
        ca += 1 if u & 0x200 else 0
        print("u|%03x|%d|%s|%02x|%d|%d|%d" % (u, valid, u_text(u), t, ta, c, ca))


if __name__ == "__main__":
    main()
