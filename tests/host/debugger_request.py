"""Packs a debugger request with struct and writes its bytes to standard output.

Each argument is FORMAT:VALUE with a struct format letter (I, i, Q, d) or t for
a text (uint32 length + 1, the bytes, a zero byte), all little-endian.
"""
import struct
import sys


def pack(arguments):
    out = b""
    for item in arguments:
        kind, _, value = item.partition(":")
        if kind == "t":
            raw = value.encode("utf-8") + b"\0"
            out += struct.pack("<I", len(raw)) + raw
        elif kind == "d":
            out += struct.pack("<d", float(value))
        else:
            out += struct.pack("<" + kind, int(value, 0))
    return out


if __name__ == "__main__":
    sys.stdout.buffer.write(pack(sys.argv[1:]))
