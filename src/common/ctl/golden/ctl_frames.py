#!/usr/bin/python3
# Golden control-connection frames, written from the frame layout (docs/ctl-protocol.md) with
# struct and zlib only: "<name> <hex>" lines, the whole frame with its length word.
import struct
import zlib

def frame(version, text):
    payload = text if version == 1 else zlib.compress(text, 6)
    check = zlib.crc32(struct.pack('<BBI', 0xA5, version, len(payload)))
    return struct.pack('<IBBI', 6 + len(payload), 0xA5, version, check) + payload

STATUS = b'<status_get mid="100/1/32" pid="hyperv" pidnum="3032" wid="W7" />'
GREETING = (b'<greeting mid="7/7/40" pid="hyperv" pidnum="3032" wid="W7" version="1.0" '
            b'processid="4242" key="3032-W7" last_ctl_man_key="3032-W7" msgver="2" msgver2="3" '
            b'max_message_size="268435456" />')
CANCEL = b'<cancel mid="1/2/33" wid="W&amp;1" ack="true"><reason text="a &lt;b&gt;" /></cancel>'

for name, text in (('status_get', STATUS), ('greeting', GREETING), ('cancel', CANCEL)):
    for version in (1, 2, 3):
        print('%s_v%d %s' % (name, version, frame(version, text).hex()))
