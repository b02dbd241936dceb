#!/usr/bin/env python3
"""Reference values for the colour tests, printed one case a line.

merge: "a b tbits expected" for sampled colours and single-precision blend
positions (Python's round, halves to even; the low 8 bits of the rounded value,
0 for NaN and values outside 32 bits). rgb2hsv: "word h s v" by the hexcone
formulas with byte rounding, and colorsys's answer beside it. hsv2rgb: "h s v
colour" through colorsys. gradient W H C1 C2 KIND: the pixels 0xAARRGGBB.
"""
import colorsys
import math
import random
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f32bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def channel(v):
    if math.isnan(v) or math.isinf(v):
        return 0
    r = round(v)
    if r < -2**31 or r > 2**31 - 1:
        return 0
    return r & 0xFF


def merge(a, b, t):
    t = f32(t)
    out = 0
    for shift in (0, 8, 16):
        ca, cb = (a >> shift) & 0xFF, (b >> shift) & 0xFF
        out |= channel(ca * (1.0 - t) + cb * t) << shift
    return out


def unit(x):
    return max(0, min(255, math.trunc(x * 255.0 + 0.5)))


def rgb2hsv(word):
    r, g, b = ((word >> 16) & 0xFF) / 255.0, ((word >> 8) & 0xFF) / 255.0, (word & 0xFF) / 255.0
    mx, mn = max(r, g, b), min(r, g, b)
    s = 0.0 if mx == 0 else (mx - mn) / mx
    h = 0.0
    if s != 0:
        d = mx - mn
        if r == mx:
            h = 60.0 * (g - b) / d
        elif g == mx:
            h = 60.0 * (b - r) / d + 120.0
        else:
            h = 60.0 * (r - g) / d + 240.0
        if h < 0:
            h += 360.0
    return unit(h / 360.0), unit(s), unit(mx)


def colorsys_rgb2hsv(word):
    h, s, v = colorsys.rgb_to_hsv(((word >> 16) & 0xFF) / 255.0, ((word >> 8) & 0xFF) / 255.0, (word & 0xFF) / 255.0)
    return unit(h), unit(s), unit(v)


def colorsys_hsv_colour(h, s, v):
    r, g, b = colorsys.hsv_to_rgb(0.0 if h == 255 else h / 255.0, s / 255.0, v / 255.0)
    return unit(r) | unit(g) << 8 | unit(b) << 16


def opaque(c):
    return 0xFF000000 | (c & 0xFF) << 16 | ((c >> 8) & 0xFF) << 8 | ((c >> 16) & 0xFF)


def gradient(w, h, c1, c2, kind):
    W, H = max(w, 1), max(h, 1)
    m = min(W, H)
    px = [[0] * W for _ in range(H)]
    c = lambda t: merge(c1, c2, t)
    for y in range(H):
        for x in range(W):
            if kind == 0:
                px[y][x] = c(x / W)
            elif kind == 1:
                px[y][x] = c(y / H)
            elif kind == 2:
                px[y][x] = c(min(y, H - 1 - y, x, W - 1 - x) / (m / 2.0))
            elif kind == 3:
                px[y][x] = c1 & 0xFFFFFF
            elif kind == 4:
                px[y][x] = c(min(x, W - 1 - x) / (W / 2.0))
            elif kind == 5:
                px[y][x] = c(min(y, H - 1 - y) / (H / 2.0))
    if kind == 3:
        i = 0
        while i < m / 2.0:
            col = c(i / (m / 2.0))
            rx, ry = (W - 2.0 * i) / 2.0, (H - 2.0 * i) / 2.0
            for y in range(i, H - i):
                for x in range(i, W - i):
                    dx, dy = (x - W / 2.0) / rx, (y - H / 2.0) / ry
                    if dx * dx + dy * dy <= 1.0:
                        px[y][x] = col
            i += 1
    print(" ".join("%08x" % opaque(px[y][x]) for y in range(H) for x in range(W)))


def main():
    mode = sys.argv[1]
    rnd = random.Random(36)
    if mode == "merge":
        cases = [(0, 0xFFFFFF, 0.5), (0, 0x010203, 0.5), (0xFF000000, 0xFF00FFFF, 0.25), (0x123456, 0x654321, 0.0),
                 (0x123456, 0x654321, 1.0), (0x00FF00, 0xFF0000, 2.0), (0x00FF00, 0xFF0000, -1.0),
                 (0xFFFFFF, 0, 1e10), (0x808080, 0x7F7F7F, -3.5), (0x0A0B0C, 0x0C0B0A, float("nan")),
                 (0x0A0B0C, 0x0C0B0A, float("inf"))]
        for _ in range(2000):
            t = rnd.choice([rnd.random(), rnd.randint(0, 8) / 8.0, rnd.uniform(-2.0, 3.0)])
            cases.append((rnd.getrandbits(32), rnd.getrandbits(32), t))
        for a, b, t in cases:
            print(a, b, f32bits(t), merge(a, b, t))
    elif mode == "rgb2hsv":
        words = [0xFF0000, 0x0000FF, 0x00FF00, 0, 0xFFFFFF, 0x808080, 0xFF00FF, 0x00FFFF, 0xFFFF00, 0x7F0080]
        words += [rnd.getrandbits(24) for _ in range(3000)]
        for word in words:
            print(word, *rgb2hsv(word), *colorsys_rgb2hsv(word))
    elif mode == "hsv2rgb":
        for h in range(256):
            for s in (0, 1, 64, 127, 128, 200, 254, 255):
                for v in (0, 1, 77, 128, 255):
                    print(h, s, v, colorsys_hsv_colour(h, s, v))
    elif mode == "gradients":
        c1, c2 = int(sys.argv[2], 0), int(sys.argv[3], 0)
        for case in sys.argv[4:]:
            w, h, kind = (int(a) for a in case.split(","))
            gradient(w, h, c1, c2, kind)


main()
