#!/usr/bin/env python3
"""Flat-coloured triangles rasterised with numpy, for the vertex-buffer pixel test.

Reads "W H" and then one triangle a line, "x1 y1 x2 y2 x3 y3 RRGGBB", drawn in
order over black. Prints one line per pixel row: "RRGGBB" for each pixel whose
centre (x + 0.5, y + 0.5) lies inside the last triangle covering it, "-" for an
uncovered pixel, and "e" for a pixel within one pixel of any triangle edge,
where the device's rounding and half-pixel conventions may decide either way.
"""
import sys

import numpy as np


def main():
    lines = [line.split() for line in sys.stdin if line.strip()]
    width, height = int(lines[0][0]), int(lines[0][1])
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float64)
    px, py = xs + 0.5, ys + 0.5
    colour = np.full((height, width), -1, dtype=np.int64)
    edge = np.zeros((height, width), dtype=bool)
    for words in lines[1:]:
        p = np.array([float(w) for w in words[:6]]).reshape(3, 2)
        value = int(words[6], 16)
        inside = np.ones((height, width), dtype=bool)
        area = (p[1, 0] - p[0, 0]) * (p[2, 1] - p[0, 1]) - (p[1, 1] - p[0, 1]) * (p[2, 0] - p[0, 0])
        sign = 1.0 if area > 0 else -1.0
        for k in range(3):
            a, b = p[k], p[(k + 1) % 3]
            dx, dy = b[0] - a[0], b[1] - a[1]
            length = np.hypot(dx, dy)
            distance = sign * (dx * (py - a[1]) - dy * (px - a[0])) / length
            inside &= distance >= 0
            # Near the edge's segment (its line, within the segment's extent plus a pixel).
            t = ((px - a[0]) * dx + (py - a[1]) * dy) / (length * length)
            near = (np.abs(distance) < 1.0) & (t > -1.0 / length) & (t < 1.0 + 1.0 / length)
            edge |= near
        colour[inside] = value
    for y in range(height):
        row = []
        for x in range(width):
            if edge[y, x]:
                row.append("e")
            elif colour[y, x] < 0:
                row.append("-")
            else:
                row.append("%06X" % colour[y, x])
        print(" ".join(row))


main()
