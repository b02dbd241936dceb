#!/usr/bin/env python3
"""Reference for the shader table's real-device tests, in float32 with numpy.

cover W H WORLD VIEW PROJECTION X0 Y0 X1 Y1: the 16 row-major values of each
matrix (Direct3D's row vectors: p @ world @ view @ projection), then an
axis-aligned quad in world coordinates. Prints H lines of W characters, "1"
where a pixel's centre (i + 0.5, j + 0.5) lies inside the quad's screen image
(screen x = (ndc x + 1) / 2 W, y = (1 - ndc y) / 2 H), "0" elsewhere.

light R G B DX DY DZ: a directional light of that engine colour and direction;
prints the pixel bytes (red, green, blue) a shader writing the light colour
(bytes / 255), and one writing the light direction as 0.5 + 0.5 x the stored
negated unit direction, shows.
"""
import sys

import numpy as np

f32 = np.float32


def matrix(values):
    return np.array([float(v) for v in values], dtype=f32).reshape(4, 4)


def cover(args):
    w, h = int(args[0]), int(args[1])
    world, view, projection = matrix(args[2:18]), matrix(args[18:34]), matrix(args[34:50])
    x0, y0, x1, y1 = (float(v) for v in args[50:54])
    corners = np.array([[x0, y0, 0, 1], [x1, y1, 0, 1]], dtype=f32)
    clip = corners @ world @ view @ projection
    ndc = clip[:, :3] / clip[:, 3:4]
    sx = (ndc[:, 0] + 1) / 2 * w
    sy = (1 - ndc[:, 1]) / 2 * h
    left, right = sorted(sx)
    top, bottom = sorted(sy)
    for j in range(h):
        print("".join("1" if left <= i + 0.5 < right and top <= j + 0.5 < bottom else "0" for i in range(w)))


def light(args):
    r, g, b = (int(v) for v in args[0:3])
    d = np.array([float(v) for v in args[3:6]], dtype=f32)
    stored = -d / np.linalg.norm(d)
    colour = [round(c / 255 * 255) for c in (r, g, b)]
    direction = [int(np.floor((0.5 + 0.5 * c) * 255 + 0.5)) for c in stored]
    print(*colour)
    print(*direction)


if __name__ == "__main__":
    {"cover": cover, "light": light}[sys.argv[1]](sys.argv[2:])
