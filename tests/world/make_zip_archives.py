"""Writes the archives of the zip-extraction tests with Python's zipfile into
the folder named by the first argument:
  mixed.zip  safe entries (nested and empty folders, a name with "." and ".."
             that stays inside, a duplicate name) among unsafe ones (climbing,
             absolute, drive and backslash names, a symbolic link)
  lying.zip  a stored entry whose stated size is larger than its data, and one
             whose stated size is smaller, beside a good entry
  through.zip  an entry under the name of a link planted in the save area
  zeros.zip  two entries of 24 MiB of zeros and a small one after them
  capped.zip  a first entry stating 2,532,682,857 bytes, past the extraction
             cap, then nine small ones
"""
import stat
import struct
import sys
import zipfile

folder = sys.argv[1]


def add(z, name, data, deflate=True):
    info = zipfile.ZipInfo(name)
    info.compress_type = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
    info.external_attr = 0o644 << 16
    z.writestr(info, data)


with zipfile.ZipFile(folder + "/mixed.zip", "w") as z:
    add(z, "top.txt", b"top")
    add(z, "a/", b"")
    add(z, "a/b/c.txt", b"nested " * 100)
    add(z, "empty/", b"")
    add(z, "../evil", b"evil")
    add(z, "/abs", b"abs")
    add(z, "C:\\x", b"drive")
    add(z, "a\\..\\..\\b", b"climb")
    add(z, "keep/./x/../y.txt", b"kept")
    link = zipfile.ZipInfo("link")
    link.create_system = 3
    link.external_attr = (stat.S_IFLNK | 0o777) << 16
    z.writestr(link, b"/etc")
    add(z, "dup.txt", b"first", deflate=False)
    with_warning = zipfile.ZipInfo("dup.txt")
    with_warning.external_attr = 0o644 << 16
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        z.writestr(with_warning, b"second")
    add(z, "win\\sub\\w.txt", b"backslashes")


# Stored entries whose stated (uncompressed) sizes are patched in
# both the local and the central header.
with zipfile.ZipFile(folder + "/lying.zip", "w") as z:
    add(z, "big.txt", b"0123456789", deflate=False)
    add(z, "small.txt", b"abcdefghij", deflate=False)
    add(z, "good.txt", b"good", deflate=False)
data = bytearray(open(folder + "/lying.zip", "rb").read())


def patch(name, size):
    encoded = name.encode()
    at = 0
    while True:
        at = data.find(b"PK\x03\x04", at)
        if at < 0:
            break
        n = struct.unpack_from("<H", data, at + 26)[0]
        if data[at + 30:at + 30 + n] == encoded:
            struct.pack_into("<I", data, at + 22, size)
        at += 4
    at = 0
    while True:
        at = data.find(b"PK\x01\x02", at)
        if at < 0:
            break
        n = struct.unpack_from("<H", data, at + 28)[0]
        if data[at + 46:at + 46 + n] == encoded:
            struct.pack_into("<I", data, at + 24, size)
        at += 4


patch("big.txt", 4000000)
patch("small.txt", 4)
open(folder + "/lying.zip", "wb").write(bytes(data))

with zipfile.ZipFile(folder + "/through.zip", "w") as z:
    add(z, "planted/escape.txt", b"escaped")
    add(z, "inside.txt", b"inside")

# zeros.zip: two deflated entries of 24 MiB of zeros each, then a small one
# (for the extraction cap).
with zipfile.ZipFile(folder + "/zeros.zip", "w") as z:
    add(z, "a.bin", bytes(24 << 20))
    add(z, "b.bin", bytes(24 << 20))
    add(z, "c.txt", b"after")

# capped.zip: the first entry states more than the extraction cap, so
# extraction stops there with nine entries after it.
with zipfile.ZipFile(folder + "/capped.zip", "w") as z:
    add(z, "huge.bin", b"0123456789", deflate=False)
    for k in range(9):
        add(z, "after%d.txt" % k, b"after")
data = bytearray(open(folder + "/capped.zip", "rb").read())
patch("huge.bin", 2532682857)
open(folder + "/capped.zip", "wb").write(bytes(data))
