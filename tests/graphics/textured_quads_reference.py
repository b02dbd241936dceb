#!/usr/bin/env python3
"""Reference corners for the textured-quad tests, by the drawers' formulas in
numpy float32 (each product rounded to a single before the sums).

Each input line: "transformed-entry tx ty tw th xo yo x y xs ys angle", or
"part-entry tx ty tw th left top w h x y xs ys angle". The output line holds
the corners TL, TR, BR, BL as "x y" pairs, or "none" when nothing is drawn.
"""
import sys

import numpy as np

f = np.float32


def place(x, y, l, t, r, b, angle):
    x, y, angle = f(x), f(y), f(angle)
    local = [(l, t), (r, t), (r, b), (l, b)]
    if abs(angle) < f(1e-5):
        return [(x + px, y + py) for px, py in local]
    c, s = np.cos(angle), np.sin(angle)
    return [(x + px * c + py * s, y - px * s + py * c) for px, py in local]


def transformed_entry(tx, ty, tw, th, xo, yo, x, y, xs, ys, angle):
    tw, th = max(tw, 1), max(th, 1)
    l = (f(tx) - f(xo)) * f(xs)
    t = (f(ty) - f(yo)) * f(ys)
    return place(x, y, l, t, f(xs) * f(tw) + l, f(ys) * f(th) + t, angle)


def part_entry(tx, ty, tw, th, left, top, w, h, x, y, xs, ys, angle):
    left, top, w, h, x, y, xs, ys, a = map(f, (left, top, w, h, x, y, xs, ys, angle))
    c, s = np.cos(a), np.sin(a)
    if f(tx) > left:
        cut = f(tx) - left
        x += f(np.trunc(cut * c * xs))
        y -= f(np.trunc(cut * s * xs))
        w -= cut
        inner_left = f(0)
    else:
        inner_left = left - f(tx)
    if f(ty) > top:
        cut = f(ty) - top
        x += f(np.trunc(cut * s * ys))
        y += f(np.trunc(cut * c * ys))
        h -= cut
        inner_top = f(0)
    else:
        inner_top = top - f(ty)
    if inner_left + w > f(tw):
        w = f(tw) - inner_left
    if inner_top + h > f(th):
        h = f(th) - inner_top
    if w <= 0 or h <= 0:
        return None
    return place(x, y, f(0), f(0), w * xs, h * ys, a)


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    numbers = [float(v) for v in words[1:]]
    corners = transformed_entry(*numbers) if words[0] == "transformed-entry" else part_entry(*numbers)
    if corners is None:
        print("none")
    else:
        print(" ".join("%.9g %.9g" % (float(px), float(py)) for px, py in corners))
