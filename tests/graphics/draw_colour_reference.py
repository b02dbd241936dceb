#!/usr/bin/env python3
"""Reference answers of the draw family's colour members, one case a line:
"member a [b c] expected tolerance". Sums wrap as C's int32 (ctypes), channels
use C's truncating division, HSV goes through colorsys with byte rounding."""
import colorsys
import ctypes
import math
import struct

EDGES = [-1, 0, 300, 2**31 - 1, -2**31, 0x123456, -0x123456]


def tdiv(a, b):
    q = abs(a) // b
    return q if a >= 0 else -q


def trem(a, b):
    return a - b * tdiv(a, b)


def unit(x):
    return max(0, min(255, math.trunc(x * 255.0 + 0.5)))


def hsv_of(colour):
    c = colour & 0xFFFFFFFF
    return colorsys.rgb_to_hsv((c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def merge(a, b, t):
    t = f32(t)
    out = 0
    for shift in (0, 8, 16):
        ca, cb = (a >> shift) & 0xFF, (b >> shift) & 0xFF
        v = round(ca * (1.0 - t) + cb * t)
        out |= (v & 0xFF) << shift
    return out


for r, g, b in [(300, 0, 0), (-1, 0, 0), (0, -1, 0), (2**31 - 1, 2**31 - 1, 2**31 - 1),
                (-2**31, -2**31, -2**31), (255, 255, 255), (1, 2, 3), (0, 0, 2**31 - 1)]:
    print("make_colour", r, g, b, ctypes.c_int32(r + g * 256 + b * 65536).value, 0)
for c in EDGES:
    print("colour_get_red", c, trem(c, 256), 0)
    print("colour_get_green", c, trem(tdiv(c, 256), 256), 0)
    print("colour_get_blue", c, trem(tdiv(c, 65536), 256), 0)
    h, s, v = hsv_of(c)
    print("colour_get_hue", c, unit(h), 1)
    print("colour_get_saturation", c, unit(s), 1)
    print("colour_get_value", c, unit(v), 1)
for h, s, v in [(300, 300, 300), (-1, -1, -1), (0, 255, 255), (85, 255, 128), (170, 128, 255)]:
    hb, sb, vb = h & 0xFF, s & 0xFF, v & 0xFF
    rr, gg, bb = colorsys.hsv_to_rgb(hb / 255.0, sb / 255.0, vb / 255.0)
    print("make_colour_from_hsv", h, s, v, unit(rr) | unit(gg) << 8 | unit(bb) << 16, 1)
for a, b, t in [(0x0000FF, 0xFF0000, 0.5), (-1, 0, 0.25), (0x102030, 0x302010, 1.0), (0xFF, 0, 2.0)]:
    print("blend_colours", a, b, t, merge(a & 0xFFFFFFFF, b & 0xFFFFFFFF, t), 0)
