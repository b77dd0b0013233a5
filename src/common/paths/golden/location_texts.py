#!/usr/bin/python3
# The one-line texts of locations, written from their layout with Python's own % formatting, so
# that the C++ texts are checked by code that is not ours. One line per case, in the order the
# test builds them: "<case name>\t<text>".
import sys

MEDIA = ["unknown", "vexa", "vlt", "disk", "pipe", "socket", "cat"]


def short_hash(h):
    return h[:10] + "..."


def printable(bs):
    return "".join(chr(b) if 0x20 <= b <= 0x7E else "%x" % b for b in bs)


def base(media, fmt):
    return "media:%4s fmt:%1d" % (MEDIA[media], fmt)


def vlt_full(loc, element_text):
    return (base(2, loc["fmt"]) +
            " bid:%17s cid:%4u cover:%8.0f head:%5.0f foot:%4.0f abs:%8.0f chksum:%12u chktype:%3u "
            "hdrchksum:%12u bdychksum:%12u ftrchksum:%12u, enc_ctr:[%s], emd_relpth:%s" %
            ("%X" % loc["bid"], loc["cid"], float(loc["cover"]), float(loc["head"]), float(loc["foot"]),
             float(loc["abs"]), loc["chksum"], loc["chktype"], loc["hdr"], loc["bdy"], loc["ftr"],
             element_text, loc["rel"].replace("/", "\\")))


def vlt_brief(loc):
    return base(2, loc["fmt"]) + ", containerid:%u, abs:%s, coverage:%s, header:%s, footer:%s" % (
        loc["cid"], str(loc["abs"]), str(loc["cover"]), str(loc["head"]), str(loc["foot"]))


def element_text(e):
    return ("streamIndex:%u streamType:%s clientFilePath:%s clientFileName:%s vexaFullPath:%s CVFileName:%s "
            "fileCTime:%u fileMTime:%u fileATime:%u fileSize:%u percentNew:%s fileContentHandle:%s crc:%x "
            "crc_type:%s" % (e["id"], ["unknown", "vexa", "raw", "zadi", "pax"][e["type"]], e["clientpath"],
                             e["clientfile"], e["vexafullpath"], e["vltfile"], e["ctime"], e["mtime"],
                             e["atime"], e["vltsize"], "%.*f" % (2, e["percentnew"]), e["contenthandle"],
                             e["crc"], e["crctype"]))


HASH = "da39a3ee5e6b4b0d3255bfef95601890afd80709"
VLT = dict(fmt=3, bid=0x1F2E3D4C5B6A7988, cid=4097, cover=123456789, head=512, foot=-3, abs=9876543210,
           chksum=4294967295, chktype=7, hdr=1, bdy=22, ftr=333, rel="dir/sub\\file.dat")
ELEMENT = dict(id=3, type=3, clientpath="C:\\VMs", clientfile="disk0.vhdx", vexafullpath="/vexa/p",
               vltfile="CV_1/V_2", ctime=1700000000, mtime=1700000001, atime=4294967295,
               vltsize=18446744073709551615, percentnew=12.345, contenthandle="h-1", crc=0xDEADBEEF,
               crctype="crc32")

cases = [
    ("default", base(0, 0) + " <no details>"),
    ("vexa", base(1, 1) + " hash=" + short_hash(HASH)),
    ("vexa-empty", base(1, 1) + " hash=" + short_hash("0" * 40)),
    ("vlt-full", vlt_full(VLT, "null")),
    ("vlt-brief", vlt_brief(VLT)),
    ("vlt-element", vlt_full(VLT, element_text(ELEMENT))),
    ("cat", base(6, 0) + " savesetId:%s metadataId:%s" % (printable(b"ss\x01\xff"), HASH[:20] + "...")),
    ("disk", base(3, 2)),
    ("base", "media:%4s metaId:%s" % ("vlt", HASH)),
]
for name, text in cases:
    sys.stdout.write("%s\t%s\n" % (name, text))
