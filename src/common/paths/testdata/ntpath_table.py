#!/usr/bin/python3
# Writes the reference table of Windows path semantics from python's ntpath, one line a case:
#   op <TAB> first <TAB> second <TAB> result
# op: isabs (result 0/1), drive (splitdrive()[0]), join (ntpath.join(first, second)),
# norm (ntpath.normpath(first)). The path tests read ntpath_table.tsv beside this script, which is
# this script's output: /usr/bin/python3 ntpath_table.py > ntpath_table.tsv
import ntpath

PATHS = [
    "dir\\file", "\\dir", "X:", "X:\\", "X:\\dir", "X:dir", "\\\\server\\share\\dir",
    "\\\\server\\share", "\\\\?\\X:\\dir", "\\\\?\\UNC\\server\\share\\dir",
    "\\\\?\\Volume{0b1e3c4d-1111-2222-3333-444455556666}\\dir",
    "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\dir", "\\\\.\\X:", "\\\\.\\name", "\\",
    "a/b//c/", "C:/x/y", "//server/share/x",
]
JOINS = [
    ("C:\\a", "b\\c"), ("C:\\a\\", "b"), ("\\\\srv\\sh", "x"), ("\\\\srv\\sh\\", "x\\y"), ("a", "b"),
    ("a\\b", "c\\d\\"), ("\\\\?\\C:\\a", "b"), ("C:\\a", "\\b"), ("C:\\a", "D:\\b"),
]
NORMS = [
    "C:\\a\\.\\b\\..\\c", "C:\\..\\x", "C:\\a\\..\\..\\..\\x", "C:\\a\\..", "C:\\a\\b\\",
    "\\\\srv\\sh\\..\\..\\x", "\\\\?\\Volume{v}\\..\\x", "\\..\\x", "a\\.\\b", "a/b\\\\c",
    "\\\\?\\C:\\a\\..\\b", "a\\..\\..\\b", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\..\\x",
    "\\\\?\\UNC\\srv\\sh\\..\\x", ".\\a",
]

for p in PATHS:
    print("isabs\t%s\t\t%d" % (p, 1 if ntpath.isabs(p) else 0))
    print("drive\t%s\t\t%s" % (p, ntpath.splitdrive(p)[0]))
for a, b in JOINS:
    print("join\t%s\t%s\t%s" % (a, b, ntpath.join(a, b)))
for p in NORMS:
    print("norm\t%s\t\t%s" % (p, ntpath.normpath(p)))
