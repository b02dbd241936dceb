"""Brute-force reference of the collision masks, one answer line per input line.

  unpack W H COUNT HEX        -> the masks numpy.unpackbits expands, as 0/1 text
  alpha PNGPATH               -> Pillow's alpha channel > 0 of the PNG, as 0/1 text
  shape W H L T R B SHAPE     -> a rectangle (1), ellipse (2) or diamond (3) mask
  sprite ID W H XO YO BITS    -> remembers a sprite's mask (no answer line)
  point ID BOX X Y SX SY ANGLE PX PY
  rect ID BOX X Y SX SY ANGLE L T R B
  ellipse ID BOX X Y SX SY ANGLE L T R B
  line ID BOX X Y SX SY ANGLE X1 Y1 X2 Y2
  overlap IDA BOXA XA YA SXA SYA ANGLEA IDB BOXB XB YB SXB SYB ANGLEB
BOX is four integers (left top right bottom, inclusive). Every real that the
runtime keeps in single precision goes through struct's 'f' rounding; every
pixel of the searched area is tested, in no particular order."""
import math
import struct
import sys

import numpy
from PIL import Image


def f32(v):
    if math.isnan(v) or math.isinf(v):
        return v
    if abs(v) >= 1e30:
        return math.copysign(math.inf, v)
    return struct.unpack("f", struct.pack("f", v))[0]


sprites = {}


def rotation(angle):
    a = f32(-angle * math.pi / 180)
    return f32(math.sin(a)), f32(math.cos(a))


def solid(sprite, fx, fy):
    w, h, xo, yo, bits = sprite
    return 0 <= fx < w and 0 <= fy < h and bits[fy * w + fx] == "1"


def floored_hit(sprite, x, y, sx, sy, angle, px, py):
    w, h, xo, yo, bits = sprite
    s, c = rotation(angle)
    dx, dy = px - x, py - y
    fx = f32((dx * c + dy * s) / sx + xo) if sx else math.nan
    fy = f32((dy * c - dx * s) / sy + yo) if sy else math.nan
    if not (math.isfinite(fx) and math.isfinite(fy)):
        return False
    return solid(sprite, math.floor(fx), math.floor(fy))


def truncated_pixel(v, limit):
    if not (-1 < v < limit):
        return None
    return math.trunc(v)


def overlap_pixel(sprite, i, j, x, y, sx, sy, angle):
    w, h, xo, yo, bits = sprite
    s, c = rotation(angle)
    rx, ry = f32(1 / sx), f32(1 / sy)
    dx, dy = i - x, j - y
    fx = truncated_pixel((dx * c + dy * s) * rx + xo, w)
    fy = truncated_pixel((dy * c - dx * s) * ry + yo, h)
    return fx is not None and fy is not None and solid(sprite, fx, fy)


def area(box, rect):
    return range(max(box[0], rect[0]), min(box[2], rect[2]) + 1), range(max(box[1], rect[1]), min(box[3], rect[3]) + 1)


def ellipse_term(i, c, r):
    if r == 0:
        return math.nan if i == c else math.inf
    return ((i - c) / r) ** 2


def shape_mask(w, h, L, T, R, B, shape):
    out = ["0"] * (w * h)
    cx, cy = int((L + R) / 2), int((T + B) / 2)
    rx, ry = f32(cx - L + 0.5), f32(cy - T + 0.5)
    for y in range(max(T, 0), min(B, h - 1) + 1):
        for x in range(max(L, 0), min(R, w - 1) + 1):
            if shape == 1:
                hit = True
            elif shape == 2:
                hit = rx > 0 and ry > 0 and ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 < 1
            else:
                hit = rx > 0 and ry > 0 and f32(abs(f32((x - cx) / rx)) + abs(f32((y - cy) / ry))) < 1
            out[y * w + x] = "1" if hit else "0"
    return "".join(out)


def answer(words):
    kind = words[0]
    if kind == "unpack":
        w, h, count = int(words[1]), int(words[2]), int(words[3])
        raw = numpy.frombuffer(bytes.fromhex(words[4]), dtype=numpy.uint8)
        rows = raw.reshape(count * h, (w + 7) // 8)
        return "".join(str(b) for b in numpy.unpackbits(rows, axis=1)[:, :w].flatten())
    if kind == "alpha":
        alpha = numpy.array(Image.open(words[1]).convert("RGBA").getchannel("A")) > 0
        return "".join("1" if b else "0" for b in alpha.flatten())
    if kind == "shape":
        return shape_mask(*(int(v) for v in words[1:8]))
    if kind == "sprite":
        sprites[words[1]] = (int(words[2]), int(words[3]), int(words[4]), int(words[5]), words[6])
        return None
    if kind == "overlap":
        a, b = sprites[words[1]], sprites[words[11]]
        box_a, box_b = [int(v) for v in words[2:6]], [int(v) for v in words[12:16]]
        xa, ya, xb, yb = int(words[6]), int(words[7]), int(words[16]), int(words[17])
        sxa, sya, anga = (f32(float(v)) for v in words[8:11])
        sxb, syb, angb = (f32(float(v)) for v in words[18:21])
        cols, rows = area(box_a, box_b)
        return "1" if any(
            overlap_pixel(a, i, j, xa, ya, sxa, sya, anga) and overlap_pixel(b, i, j, xb, yb, sxb, syb, angb)
            for i in cols for j in rows
        ) else "0"
    sprite = sprites[words[1]]
    box = [int(v) for v in words[2:6]]
    x, y = int(words[6]), int(words[7])
    sx, sy, angle = (f32(float(v)) for v in words[8:11])
    probe = [int(v) for v in words[11:]]

    def hit(px, py):
        return floored_hit(sprite, x, y, sx, sy, angle, px, py)

    if kind == "point":
        return "1" if hit(*probe) else "0"
    if kind == "rect":
        cols, rows = area(box, probe)
        return "1" if any(hit(i, j) for i in cols for j in rows) else "0"
    if kind == "ellipse":
        L, T, R, B = probe
        cx, cy, rx, ry = int((L + R) / 2), int((T + B) / 2), int((R - L) / 2), int((B - T) / 2)
        cols, rows = area(box, probe)
        return "1" if any(
            hit(i, j) for i in cols for j in rows if not ellipse_term(i, cx, rx) + ellipse_term(j, cy, ry) > 1
        ) else "0"
    if kind == "line":
        x1, y1, x2, y2 = probe
        if x1 == x2 or y1 == y2:
            cols, rows = area(box, [min(x1, x2), min(y1, y2), max(x1, x2), max(y1, y2)])
            return "1" if any(hit(i, j) for i in cols for j in rows) else "0"
        if abs(x2 - x1) < abs(y2 - y1):
            u, v = min(y1, y2), max(y1, y2)
            xu, xv = (x1, x2) if y1 < y2 else (x2, x1)
            w = f32(f32(xv - xu) / f32(v - u))
            samples = [(xu + (j - u) * w, j) for j in range(max(u, box[1]), min(box[3], v) + 1)]
        else:
            if x1 > x2:
                x1, y1, x2, y2 = x2, y2, x1, y1
            w = f32(f32(y2 - y1) / f32(x2 - x1))
            samples = [(i, y1 + (i - x1) * w) for i in range(max(x1, box[0]), min(box[2], x2) + 1)]
        return "1" if any(hit(px, py) for px, py in samples) else "0"
    raise ValueError(kind)


for line in sys.stdin:
    words = line.split()
    if words:
        result = answer(words)
        if result is not None:
            print(result)
