# The cell under a room position on a tilemap, in numpy float32 as the runtime
# computes it. Reads lines "ox oy lx ly tw th w h x y" (tilemap position,
# layer offset, tile size, size in cells, room position) and prints per line
# "column row clamped-column clamped-row", or "-1" when the position is
# outside the tilemap.
import sys

import numpy as np

f = np.float32
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    ox, oy, lx, ly = (f(float(w)) for w in words[0:4])
    tw, th, w, h = (int(v) for v in words[4:8])
    x, y = f(float(words[8])), f(float(words[9]))
    origin_x, origin_y = f(ox + lx), f(oy + ly)
    local_x, local_y = f(x - origin_x), f(y - origin_y)
    if local_x < 0 or local_x >= f(tw) * f(w) or local_y < 0 or local_y >= f(th) * f(h):
        print(-1)
        continue
    column = int(np.floor(f(local_x * f(f(1) / f(tw)))))
    row = int(np.floor(f(local_y * f(f(1) / f(th)))))
    print(column, row, min(max(column, 0), w - 1), min(max(row, 0), h - 1))
