# Reads a Windows backup stream (WIN32_STREAM_ID records) and prints one line per record:
# "<id> <attributes> <size> <name> <sha1 of the data>", name "-" when empty.
# Each record: stream id (u32), attributes (u32), size (u64), name size in bytes (u32), all
# little-endian, then the UTF-16LE name, then `size` bytes of data. Exits 1 on a cut record.
import hashlib
import struct
import sys

data = open(sys.argv[1], "rb").read()
at = 0
while at < len(data):
    if len(data) - at < 20:
        print("cut header at", at)
        sys.exit(1)
    sid, attrs, size, name_len = struct.unpack_from("<IIQI", data, at)
    at += 20
    if name_len % 2 or len(data) - at < name_len:
        print("cut name at", at)
        sys.exit(1)
    name = data[at:at + name_len].decode("utf-16-le")
    at += name_len
    if len(data) - at < size:
        print("cut data at", at)
        sys.exit(1)
    body = data[at:at + size]
    at += size
    print(sid, attrs, size, name or "-", hashlib.sha1(body).hexdigest())
