#!/usr/bin/python3
# Reads lines "label<TAB>xml" from the file named by the first argument, parses each xml text with
# xml.etree and prints "label<TAB>canonical form": the element name, its attributes sorted by
# name as {name=value,...} and its children in order as [...], recursively. Values are printed
# with '\\', ',', '}', '{', '[', ']', '=' and control characters escaped as \xHH so that the form
# cannot be ambiguous.
import sys
import xml.etree.ElementTree as ET


def esc(text):
    out = []
    for ch in text:
        if ch in '\\,{}[]=' or ord(ch) < 0x20:
            out.append('\\x%02x' % ord(ch))
        else:
            out.append(ch)
    return ''.join(out)


def canon(e):
    attrs = ','.join('%s=%s' % (esc(k), esc(v)) for k, v in sorted(e.attrib.items()))
    kids = ''.join(canon(c) for c in e)
    return '%s{%s}[%s]' % (esc(e.tag), attrs, kids)


with open(sys.argv[1], encoding='utf-8') as f:
    for line in f:
        line = line.rstrip('\n')
        if not line:
            continue
        label, text = line.split('\t', 1)
        print('%s\t%s' % (label, canon(ET.fromstring(text))))
