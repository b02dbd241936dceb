"""The GUI view matrix, its inverse and the GUI's visible room rectangle,
computed with numpy in single precision from a window size, a GUI size, the
letterbox and the maximise settings.

Each input line: W H GUI_W GUI_H MAXIMISE SX SY OX OY LEFT TOP RIGHT BOTTOM
(an offset of "unset" adds nothing). Each output line: the 16 matrix values,
the 16 inverse values (nan when the matrix is not invertible) and the four
rectangle bounds, separated by spaces.
"""
import sys

import numpy as np

f32 = np.float32


def transform(w, h, gw, gh, maximise, msx, msy, mox, moy, left, top, right, bottom):
    W, H = f32(w), f32(h)
    if maximise:
        sx, sy = f32(msx), f32(msy)
        tx, ty = -np.floor(W * f32(0.5)), -np.floor(H * f32(0.5))
        if mox != "unset":
            tx = tx + f32(mox)
        if moy != "unset":
            ty = ty + f32(moy)
    else:
        lw, lh = f32(right - left), f32(bottom - top)
        with np.errstate(divide="ignore"):
            sx = f32(1) if gw < 0 else lw / f32(gw)
            sy = f32(1) if gh < 0 else lh / f32(gh)
        tx, ty = -np.floor(lw * f32(0.5)), -np.floor(lh * f32(0.5))
    scale = np.diag([sx, sy, f32(1), f32(1)]).astype(np.float32)
    move = np.identity(4, dtype=np.float32)
    move[3, 0:3] = [tx, ty, 1]
    # Row vectors: the scale applies first, then the translation.
    with np.errstate(invalid="ignore"):
        m = scale @ move
    if np.all(np.isfinite(m)) and abs(np.linalg.det(m.astype(np.float64))) > 0:
        inv = np.linalg.inv(m.astype(np.float64)).astype(np.float32)
    else:
        inv = np.full((4, 4), np.nan, dtype=np.float32)

    def bound(v):
        v = np.floor(f32(v))
        return 0 if not np.isfinite(v) else int(v)

    with np.errstate(divide="ignore", invalid="ignore"):
        rect = [bound((-W * f32(0.5) - tx) / sx), bound((-H * f32(0.5) - ty) / sy),
                bound((W * f32(0.5) - tx) / sx), bound((H * f32(0.5) - ty) / sy)]
    return list(m.flatten()) + list(inv.flatten()) + rect


for line in sys.stdin:
    p = line.split()
    if not p:
        continue
    values = transform(int(p[0]), int(p[1]), int(p[2]), int(p[3]), p[4] == "1", float(p[5]), float(p[6]),
                       p[7] if p[7] == "unset" else float(p[7]), p[8] if p[8] == "unset" else float(p[8]),
                       int(p[9]), int(p[10]), int(p[11]), int(p[12]))
    print(" ".join(repr(float(v)) for v in values))
