#!/usr/bin/env python3
"""The cells of a motion grid that instances of one sprite block, precise and by box.

  python3 cell_blocking_model.py SPRITE.png ORIGIN_X ORIGIN_Y < lines

The sprite's collision mask is read from the image with Pillow (a pixel is solid
when its alpha is not 0); its box is the whole image. Input lines:

  grid LEFT TOP COLUMNS ROWS CELL_WIDTH CELL_HEIGHT
  instance X Y XSCALE YSCALE ANGLE

Prints two lines of cell values, column by column (0 free, -1 blocked, joined by
spaces): after blocking every instance precisely, then by their boxes.
The placed box and the rotated mask test follow the collision rules: box edges
rounded to the nearest whole number (ties to even), the far edges one less; a
cell's pixels (its corners inclusive) taken back through the rotation, the
local coordinate rounded to single precision and truncated.
"""
import math
import sys

import numpy as np
from PIL import Image

F = np.float32


def nearest(v):
    return int(np.rint(v))


def placed_box(width, height, ox, oy, x, y, xs, ys, angle):
    if angle == 0:
        def axis(size, origin, scale, position):
            a = nearest((0 - origin) * scale + position)
            b = nearest(size * scale + a)
            a, b = min(a, b), max(a, b)
            return a, b - 1
        left, right = axis(width, ox, xs, x)
        top, bottom = axis(height, oy, ys, y)
        return left, top, right, bottom
    x0, x1 = (0 - ox) * xs, (width - 1 - ox + 1) * xs
    y0, y1 = (0 - oy) * ys, (height - 1 - oy + 1) * ys
    theta = float(angle) * (3.14159265358979323846 / 180.0)
    c, s = math.cos(theta), math.sin(theta)
    left = nearest(x + min(c * x0, c * x1) + min(s * y0, s * y1))
    right = nearest(x + max(c * x0, c * x1) + max(s * y0, s * y1)) - 1
    top = nearest(y + min(c * y0, c * y1) - max(s * x0, s * x1))
    bottom = nearest(y + max(c * y0, c * y1) - min(s * x0, s * x1)) - 1
    return left, top, right, bottom


def floored(v, limit):
    f = F(v)
    if not (f >= 0 and f < limit):
        return None
    return int(f)


class Placed:
    def __init__(self, mask, width, height, ox, oy, x, y, xs, ys, angle):
        self.mask, self.width, self.height, self.ox, self.oy = mask, width, height, ox, oy
        self.x, self.y = F(x), F(y)
        self.xs, self.ys, self.angle = F(xs), F(ys), F(angle)
        self.box = placed_box(width, height, ox, oy, float(self.x), float(self.y), float(self.xs), float(self.ys),
                              float(self.angle))
        a = F(-float(self.angle) * math.pi / 180.0)
        self.s, self.c = float(F(math.sin(float(a)))), float(F(math.cos(float(a))))
        self.px, self.py = nearest(float(self.x)), nearest(float(self.y))

    def solid_at(self, i, j):
        dx, dy = float(i - self.px), float(j - self.py)
        fx = floored((dx * self.c + dy * self.s) / float(self.xs) + self.ox, self.width)
        fy = floored((dy * self.c - dx * self.s) / float(self.ys) + self.oy, self.height)
        return fx is not None and fy is not None and self.mask[fy][fx]

    def hits(self, x1, y1, x2, y2):
        left, top, right, bottom = self.box
        if right + 1 <= x1 or left > x2 or bottom + 1 <= y1 or top > y2:
            return False
        for i in range(max(left, x1), min(right, x2) + 1):
            for j in range(max(top, y1), min(bottom, y2) + 1):
                if self.solid_at(i, j):
                    return True
        return False


def cell_range(grid, box):
    left, top, cols, rows, cw, ch = grid
    return (max((box[0] - left) // cw, 0), min((box[2] - left) // cw, cols - 1),
            max((box[1] - top) // ch, 0), min((box[3] - top) // ch, rows - 1))


def main():
    image = Image.open(sys.argv[1]).convert("RGBA")
    ox, oy = int(sys.argv[2]), int(sys.argv[3])
    width, height = image.size
    mask = [[image.getpixel((x, y))[3] != 0 for x in range(width)] for y in range(height)]
    grid, placed = None, []
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        if w[0] == "grid":
            grid = tuple(int(v) for v in w[1:])
        else:
            placed.append(Placed(mask, width, height, ox, oy, *(float(v) for v in w[1:])))
    left, top, cols, rows, cw, ch = grid
    for precise in (True, False):
        cells = [[0] * rows for _ in range(cols)]
        for p in placed:
            c0, c1, r0, r1 = cell_range(grid, p.box)
            for cx in range(c0, c1 + 1):
                for cy in range(r0, r1 + 1):
                    if not precise:
                        cells[cx][cy] = -1
                        continue
                    if cells[cx][cy] == -1:
                        continue
                    rx, ry = left + cx * cw, top + cy * ch
                    if p.hits(rx, ry, rx + cw - 1, ry + ch - 1):
                        cells[cx][cy] = -1
        print(" ".join(str(cells[cx][cy]) for cx in range(cols) for cy in range(rows)))


main()
