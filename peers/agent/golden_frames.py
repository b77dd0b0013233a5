#!/usr/bin/python3
"""Golden control-connection frames built from the frame layout alone (struct, zlib).

    golden_frames.py --write FILE   writes the table
    golden_frames.py FILE           checks that FILE holds exactly what this script builds

Each line of the table: version, a bar, the message text, a bar, the whole frame in hex.
The frame: little-endian length word (6 + payload), 0xA5, version, CRC-32 (zlib, initial 0) of
the six header bytes taken while the check field holds the payload length, then the payload:
the text itself at version 1, zlib.compress(text, 6) at versions 2 and 3.
"""
import struct
import sys
import zlib

MESSAGES = [
    (1, '<status_get mid="100/1/32" pid="hyperv" pidnum="3032" wid="W7" />'),
    (2, '<status_get mid="100/1/32" pid="hyperv" pidnum="3032" wid="W7" />'),
    (3, '<status_get mid="100/1/32" pid="hyperv" pidnum="3032" wid="W7" />'),
    (3, '<cancel mid="100/1/33" pid="hyperv" pidnum="3032" wid="W7#2" targetwid="W7#2" />'),
    (2, '<greeting mid="100/1/34" pid="hyperv" pidnum="3032" wid="W7" version="1.0" '
        'processid="4242" key="3032-W7" last_ctl_man_key="3032-W7" msgver="2" msgver2="3" '
        'max_message_size="268435456" />'),
    (3, '<browse_contents mid="100/1/35" ack="false" pid="hyperv" pidnum="3032" wid="Browse" '
        'path="/" maxelems="2" incomplete="0"><item name="vm1" /><item name="a &amp; b" />'
        '</browse_contents>'),
    (3, ''),
]


def frame(version, text):
    body = text.encode('utf-8')
    payload = body if version == 1 else zlib.compress(body, 6)
    header = struct.pack('<BBI', 0xA5, version, len(payload))
    check = zlib.crc32(header) & 0xFFFFFFFF
    header = struct.pack('<BBI', 0xA5, version, check)
    return struct.pack('<I', 6 + len(payload)) + header + payload


def table():
    return ''.join('%d|%s|%s\n' % (v, t, frame(v, t).hex()) for v, t in MESSAGES)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--write':
        open(sys.argv[2], 'w').write(table())
        return 0
    if len(sys.argv) == 2:
        have = open(sys.argv[1]).read()
        if have != table():
            sys.stderr.write('golden frames differ from the layout:\n' + table())
            return 1
        print('ok %d frames' % len(MESSAGES))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main())
