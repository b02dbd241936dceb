"""A model of the rectangle and disk operations of grids over numpy arrays,
for grids of plain reals.

Input file: a first line "grid W H", a second line of W*H reals (cell (x, y)
at index x + y*W), then one operation a line:
  sum|mean|max|min x1 y1 x2 y2             a number, or "none" when no cell is covered
  findx|findy|contains x1 y1 x2 y2 v
  dsum|dmean|dmax|dmin cx cy r
  dfindx|dfindy|dcontains cx cy r v
  set|add|mul x1 y1 x2 y2 v                the whole grid afterwards
  dset|dadd|dmul cx cy r v
  copy set|add|mul x1 y1 x2 y2 dx dy       the grid into itself; the whole grid afterwards
Visiting order is column by column, each column from the lowest row; "first"
means first in that order. Output: one line per operation.
Usage: grid_reference.py <file>
"""
import sys

import numpy as np


def span(a, b, size):
    return max(0, min(a, b)), min(size - 1, max(a, b))


def region_mask(g, x1, y1, x2, y2):
    h, w = g.shape
    m = np.zeros_like(g, dtype=bool)
    xl, xh = span(x1, x2, w)
    yl, yh = span(y1, y2, h)
    if xl <= xh and yl <= yh:
        m[yl:yh + 1, xl:xh + 1] = True
    return m


def disk_mask(g, cx, cy, r):
    h, w = g.shape
    ys, xs = np.mgrid[0:h, 0:w]
    dx = xs.astype(float) - cx
    dy = ys.astype(float) - cy
    return dx * dx + dy * dy <= r * r


def visited(g, m):
    """(x, y, value) of the covered cells in visiting order."""
    cells = np.argwhere(m.T)  # rows of (x, y), x-major: the visiting order
    return [(int(x), int(y), float(g[y, x])) for x, y in cells]


def combine(mode, cell, v):
    if mode == "set":
        return v
    if mode == "add":
        return v + cell
    return v * cell


def fmt(x):
    return "none" if x is None else repr(float(x))


def grid_line(g):
    return " ".join(repr(float(v)) for v in g.flatten())


def query(op, g, m, v):
    cells = visited(g, m)
    if op == "sum":
        return fmt(sum(c[2] for c in cells) if cells else 0.0)
    if op == "mean":
        return fmt(sum(c[2] for c in cells) / len(cells) if cells else 0.0)
    if op in ("max", "min"):
        if not cells:
            return "none"
        values = np.array([c[2] for c in cells])
        i = int(np.argmax(values) if op == "max" else np.argmin(values))  # the first of equal cells
        return fmt(values[i])
    match = [c for c in cells if c[2] == v]
    if op == "contains":
        return fmt(1.0 if match else 0.0)
    if not match:
        return fmt(-1.0)
    return fmt(match[0][0] if op == "findx" else match[0][1])


def copy_into_itself(g, mode, x1, y1, x2, y2, dx, dy):
    h, w = g.shape
    src = g.copy()
    sx0, sx1 = max(0, min(x1, x2)), min(w - 1, max(x1, x2))
    sy0, sy1 = max(0, min(y1, y2)), min(h - 1, max(y1, y2))
    if dx < 0:
        sx0, dx = sx0 - dx, 0
    if dy < 0:
        sy0, dy = sy0 - dy, 0
    if dx + (sx1 - sx0) > w - 1:
        sx1 = w - 1 - dx + sx0
    if dy + (sy1 - sy0) > h - 1:
        sy1 = h - 1 - dy + sy0
    for i in range(sx0, sx1 + 1):
        for j in range(sy0, sy1 + 1):
            x, y = dx + i - sx0, dy + j - sy0
            if 0 <= i < w and 0 <= j < h and 0 <= x < w and 0 <= y < h:
                g[y, x] = combine(mode, g[y, x], src[j, i])


def main():
    lines = open(sys.argv[1]).read().split("\n")
    _, w, h = lines[0].split()
    g = np.array([float(t) for t in lines[1].split()], dtype=np.float64).reshape(int(h), int(w))
    out = []
    for line in lines[2:]:
        if not line:
            continue
        t = line.split()
        op = t[0]
        if op == "copy":
            copy_into_itself(g, t[1], *[int(a) for a in t[2:8]])
            out.append(grid_line(g))
        elif op in ("sum", "mean", "max", "min", "findx", "findy", "contains"):
            m = region_mask(g, *[int(a) for a in t[1:5]])
            out.append(query(op, g, m, float(t[5]) if len(t) > 5 else None))
        elif op in ("set", "add", "mul"):
            m = region_mask(g, *[int(a) for a in t[1:5]])
            g[m] = combine(op, g[m], float(t[5]))
            out.append(grid_line(g))
        elif op in ("dset", "dadd", "dmul"):
            m = disk_mask(g, *[float(a) for a in t[1:4]])
            g[m] = combine(op[1:], g[m], float(t[4]))
            out.append(grid_line(g))
        else:
            m = disk_mask(g, *[float(a) for a in t[1:4]])
            out.append(query(op[1:], g, m, float(t[4]) if len(t) > 4 else None))
    print("\n".join(out))


main()
