#!/usr/bin/env python3
"""Vertex positions of the 2D shapes, by their formulas in float32 (numpy).

One shape per call; prints "x y" per vertex in drawing order.
  ellipse P X1 Y1 X2 Y2 OFFSET          filled: P triangles (centre, point i, point i + 1)
  linewidth X1 Y1 X2 Y2 W OFFSET        the fan of four corners
  arrowhead X1 Y1 X2 Y2 SIZE K          the head's three corners
  roundrect P X1 Y1 X2 Y2 CW CH OFFSET  the fan: centre, four quarter arcs, first rim point
  scene NAME W H OUT                    Pillow's drawing of a test scene, BGRA bytes to OUT
The prim_ scenes are those the primitive built-ins draw; level bars take their
middle colour halfway between the empty and the full colour.
The circle tables are cos and sin of 2 pi i / P taken in float32. In the
scenes, lines and polygons pass through the vertices the device receives (the
primitive offset of 1 included), moved by half a pixel: the device's pixel i
has its centre at i + 0.5, Pillow's at i. Rectangles are Pillow's inclusive
ones from the corners the game gives.
"""
import sys

import numpy as np

f = np.float32


def tables(p):
    i = np.arange(p + 1, dtype=np.float32)
    angle = f(2.0) * f(np.pi) * i / f(p)
    return np.cos(angle, dtype=np.float32), np.sin(angle, dtype=np.float32)


def out(points):
    for x, y in points:
        print(repr(float(f(x))), repr(float(f(y))))


def ellipse_rim(p, x1, y1, x2, y2, o):
    x1, y1, x2, y2 = f(x1 + o), f(y1 + o), f(x2 + o), f(y2 + o)
    cx, cy = (x1 + x2) / f(2), (y1 + y2) / f(2)
    rx, ry = abs(x1 - x2) / f(2), abs(y1 - y2) / f(2)
    c, s = tables(p)
    return [(float(cx + c[i] * rx), float(cy + s[i] * ry)) for i in range(p)]


def roundrect_rim(p, x1, y1, x2, y2, cw, ch, o):
    x1, y1, x2, y2, cw, ch = [f(v) for v in (x1 + o, y1 + o, x2 + o, y2 + o, cw, ch)]
    cx, cy = (x1 + x2) / f(2), (y1 + y2) / f(2)
    w, h = abs(x2 - x1), abs(y2 - y1)
    cw, ch = min(cw, w), min(ch, h)
    sx, sy = w / f(2) - cw / f(2), h / f(2) - ch / f(2)
    rx, ry = cw / f(2), ch / f(2)
    c, s = tables(p)
    centres = [(cx + sx, cy + sy), (cx - sx, cy + sy), (cx - sx, cy - sy), (cx + sx, cy - sy)]
    pts = []
    for q in range(4):
        for i in range(q * p // 4, (q + 1) * p // 4 + 1):
            pts.append((float(centres[q][0] + c[i] * rx), float(centres[q][1] + s[i] * ry)))
    return pts


def shifted(points):
    return [(x - 0.5, y - 0.5) for x, y in points]


def linewidth_corners(x1, y1, x2, y2, w, o):
    x1, y1, x2, y2, w = [f(v) for v in (x1 + o, y1 + o, x2 + o, y2 + o, w)]
    length = np.sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1), dtype=np.float32)
    px = (y2 - y1) * w / f(2) / length
    py = (x2 - x1) * w / f(2) / length
    return [(float(a), float(b)) for a, b in
            [(x1 - px, y1 + py), (x2 - px, y2 + py), (x2 + px, y2 - py), (x1 + px, y1 - py)]]


def blend_rounded(a, b, t):
    """Each channel of two (r, g, b) triples mixed and rounded half to even."""
    return tuple(round(ca * (1.0 - t) + cb * t) for ca, cb in zip(a, b))


def level_bar(d, x1, y1, x2, y2, amount, back, low, high, direction):
    """A level bar with its back and no border; the middle colour is halfway."""
    d.rectangle([x1, y1, x2, y2], fill=back + (255,))
    amount = min(max(amount, 0.0), 100.0)
    if amount == 0:
        return
    t = amount / 100.0
    if direction == 1:
        x1 = x2 - (x2 - x1) * t
    elif direction == 2:
        y2 = y1 + (y2 - y1) * t
    elif direction == 3:
        y1 = y2 - (y2 - y1) * t
    else:
        x2 = x1 + (x2 - x1) * t
    middle = blend_rounded(low, high, 0.5)
    colour = blend_rounded(middle, high, (amount - 50) / 50) if amount > 50 else blend_rounded(low, middle, amount / 50)
    d.rectangle([x1, y1, x2, y2], fill=colour + (255,))


def scene(name, w, h, path):
    from PIL import Image, ImageDraw

    img = Image.new("RGBA", (w, h), (0, 0, 0, 255))
    d = ImageDraw.Draw(img)
    if name == "shapes":
        d.rectangle([4, 4, 20, 14], fill=(255, 0, 0, 255))
        d.rectangle([26, 4, 44, 16], outline=(0, 255, 0, 255))
        d.polygon(shifted([(4, 20), (24, 20), (4, 40)]), fill=(0, 0, 255, 255))
        d.polygon(shifted(ellipse_rim(24, 30, 22, 58, 44, 1)), fill=(255, 255, 0, 255))
    elif name == "triangle_outlines":
        d.polygon([(4, 20), (24, 20), (4, 40)], outline=(255, 255, 255, 255))
        d.polygon([(40, 6), (60, 30), (34, 44)], outline=(255, 255, 255, 255))
    elif name == "lines":
        d.line(shifted([(5, 5), (61, 31)]), fill=(255, 255, 255, 255))
        d.line(shifted([(11, 41), (51, 41)]), fill=(255, 255, 255, 255))
    elif name == "roundrect":
        d.polygon(shifted(roundrect_rim(24, 6, 6, 56 + 0.01, 40 + 0.01, 16, 12, 1)), fill=(0, 255, 255, 255))
    elif name == "prim_filled":
        d.rectangle([4, 4, 20, 14], fill=(255, 0, 0, 255))
        d.polygon(shifted([(4, 20), (24, 20), (4, 40)]), fill=(0, 0, 255, 255))
        d.polygon(shifted(ellipse_rim(24, 36, 4, 52, 20, 1)), fill=(0, 255, 0, 255))
        d.polygon(shifted(ellipse_rim(24, 30, 24, 60, 44, 1)), fill=(255, 255, 0, 255))
    elif name == "prim_outlines":
        d.rectangle([4, 4, 20, 14], outline=(255, 0, 0, 255))
        d.line(shifted([(4, 20), (24, 20), (4, 40), (4, 20)]), fill=(0, 0, 255, 255))
        for rim, colour in ((ellipse_rim(24, 36, 4, 52, 20, 1), (0, 255, 0, 255)),
                            (ellipse_rim(24, 30, 24, 60, 44, 1), (255, 255, 0, 255))):
            d.line(shifted(rim + rim[:1]), fill=colour)
    elif name == "prim_thick":
        d.polygon(shifted(linewidth_corners(8, 8, 56, 8, 6, 1)), fill=(255, 255, 255, 255))
        d.polygon(shifted(linewidth_corners(10, 20, 50, 40, 4, 1)), fill=(0, 255, 255, 255))
    elif name == "prim_bars":
        back, low, high = (64, 64, 64), (255, 0, 0), (0, 255, 0)
        level_bar(d, 4, 4, 28, 10, 25, back, low, high, 0)
        level_bar(d, 34, 4, 58, 10, 75, back, low, high, 1)
        level_bar(d, 4, 16, 28, 44, 50, back, low, high, 2)
        level_bar(d, 34, 16, 58, 44, 150, back, low, high, 3)
    elif name == "prim_path":
        d.line(shifted([(10, 6), (50, 6), (50, 26)]), fill=(255, 255, 255, 255))
        d.line(shifted([(8, 36), (56, 36), (56, 44)]), fill=(255, 255, 255, 255))
    elif name == "alpha":
        d.rectangle([4, 4, 40, 40], fill=(255, 0, 0, 255))
        layer = Image.new("RGBA", (w, h), (0, 0, 0, 0))
        ImageDraw.Draw(layer).rectangle([20, 10, 60, 30], fill=(0, 0, 255, 127))
        img = Image.alpha_composite(img, layer)
    with open(path, "wb") as out_file:
        out_file.write(img.tobytes("raw", "BGRA"))


def ellipse(p, x1, y1, x2, y2, o):
    x1, y1, x2, y2 = x1 + o, y1 + o, x2 + o, y2 + o
    cx, cy = (x1 + x2) / f(2), (y1 + y2) / f(2)
    rx, ry = abs(x1 - x2) / f(2), abs(y1 - y2) / f(2)
    c, s = tables(p)
    pts = []
    for i in range(p):
        pts += [(cx, cy), (cx + c[i] * rx, cy + s[i] * ry), (cx + c[i + 1] * rx, cy + s[i + 1] * ry)]
    out(pts)


def linewidth(x1, y1, x2, y2, w, o):
    x1, y1, x2, y2 = x1 + o, y1 + o, x2 + o, y2 + o
    length = np.sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1), dtype=np.float32)
    px = (y2 - y1) * w / f(2) / length
    py = (x2 - x1) * w / f(2) / length
    out([(x1 - px, y1 + py), (x2 - px, y2 + py), (x2 + px, y2 - py), (x1 + px, y1 - py)])


def arrowhead(x1, y1, x2, y2, size, k):
    length = np.sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1), dtype=np.float32)
    size = min(size, length)
    ux, uy = size * (x2 - x1) / length, size * (y2 - y1) / length
    out([(x2 - ux - uy / k, y2 - uy + ux / k), (x2, y2), (x2 - ux + uy / k, y2 - uy - ux / k)])


def roundrect(p, x1, y1, x2, y2, cw, ch, o):
    x1, y1, x2, y2 = x1 + o, y1 + o, x2 + o, y2 + o
    cx, cy = (x1 + x2) / f(2), (y1 + y2) / f(2)
    w, h = abs(x2 - x1), abs(y2 - y1)
    cw, ch = min(cw, w), min(ch, h)
    sx, sy = w / f(2) - cw / f(2), h / f(2) - ch / f(2)
    rx, ry = cw / f(2), ch / f(2)
    c, s = tables(p)
    pts = [(cx, cy)]
    centres = [(cx + sx, cy + sy), (cx - sx, cy + sy), (cx - sx, cy - sy), (cx + sx, cy - sy)]
    for q in range(4):
        for i in range(q * p // 4, (q + 1) * p // 4 + 1):
            pts.append((centres[q][0] + c[i] * rx, centres[q][1] + s[i] * ry))
    pts.append(pts[1])
    out(pts)


def main():
    kind, args = sys.argv[1], sys.argv[2:]
    if kind == "scene":
        scene(args[0], int(args[1]), int(args[2]), args[3])
    elif kind in ("ellipse", "roundrect"):
        p, rest = int(args[0]), [f(a) for a in args[1:]]
        (ellipse if kind == "ellipse" else roundrect)(p, *rest)
    else:
        {"linewidth": linewidth, "arrowhead": arrowhead}[kind](*[f(a) for a in args])


main()
