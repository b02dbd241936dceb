"""Expected instance boxes from the bounding-box formulas, in Python's math.
Each input line: LEFT TOP RIGHT BOTTOM XORIGIN YORIGIN X Y XSCALE YSCALE ANGLE TRUNCATE
(the sprite's mask box and origin, the instance's placement, 1 for the
collision-tree rounding); each output line: left top right bottom."""
import math
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    left, top, right, bottom, xo, yo = (int(p) for p in parts[:6])
    x, y, xs, ys, angle = (f32(float(p)) for p in parts[6:11])
    edge = math.trunc if parts[11] == "1" else round
    if angle == 0:
        def axis(lo, hi, origin, scale, pos):
            a = edge((lo - origin) * scale + pos)
            b = edge((hi - lo + 1) * scale + a)
            if b < a:
                a, b = b, a
            return a, b - 1
        l, r = axis(left, right, xo, xs, x)
        t, b = axis(top, bottom, yo, ys, y)
    else:
        x0 = (min(left, right) - xo) * xs
        x1 = (max(left, right) - xo + 1) * xs
        y0 = (min(top, bottom) - yo) * ys
        y1 = (max(top, bottom) - yo + 1) * ys
        theta = angle * (math.pi / 180)
        c, s = math.cos(theta), math.sin(theta)
        l = edge(x + min(c * x0, c * x1) + min(s * y0, s * y1))
        r = edge(x + max(c * x0, c * x1) + max(s * y0, s * y1)) - 1
        t = edge(y + min(c * y0, c * y1) - max(s * x0, s * x1))
        b = edge(y + max(c * y0, c * y1) - min(s * x0, s * x1)) - 1
    print(l, t, r, b)
