"""Expected pixels of the device shader tests, worked out with numpy and Pillow.

Prints whitespace-separated integers: pixels as blue, green, red, alpha bytes,
top row first, or other values named by the case.
"""
import sys

import numpy as np
from PIL import Image


def bgra(rgba):
    rgba = np.asarray(rgba, dtype=np.uint8)
    return rgba[..., [2, 1, 0, 3]].reshape(-1)


def centres(n):
    # Direct3D 9 pixel centres lie on whole coordinates; a quad from -0.5 to
    # n - 0.5 gives pixel i the coordinate (i + 0.5) / n.
    return (np.arange(n) + 0.5) / n


def gradient(w, h, tint):
    u = np.tile(centres(w), (h, 1))
    v = np.tile(centres(h)[:, None], (1, w))
    rgba = np.stack([u, v, np.zeros_like(u), np.ones_like(u)], axis=-1) * np.asarray(tint)
    return bgra(np.clip(np.rint(rgba * 255), 0, 255))


def texture():
    # A 4 x 4 picture, and what point sampling draws of it on 16 x 16.
    im = Image.new("RGBA", (4, 4))
    for y in range(4):
        for x in range(4):
            im.putpixel((x, y), (x * 80, y * 80, 255 - x * 40, 255))
    big = im.resize((16, 16), Image.NEAREST)
    return np.concatenate([bgra(np.asarray(im)), bgra(np.asarray(big))])


def clipped(w, h):
    keep = centres(w) - 0.5 >= 0
    rgba = np.zeros((h, w, 4))
    rgba[:, keep] = [255, 255, 255, 255]
    rgba[:, ~keep] = [0, 0, 255, 255]  # the clear colour
    return bgra(rgba)


def checker(w, h):
    y, x = np.mgrid[0:h, 0:w]
    c = ((x // 4 + y // 4) % 2) * 255
    rgba = np.stack([c, np.rint(y / 32 * 255), np.zeros_like(c), np.full_like(c, 255)], axis=-1)
    return bgra(rgba)


def landing(kind, order, w, h):
    # Where points land under Direct3D 9's register meaning: the 16 values in
    # row-major order as V; kind 1 uploads V's transpose. Registers hold the
    # columns of the shader's matrix M, so kind 0 gives M = V^T, kind 1 M = V;
    # mul(p, M) is p M and mul(M, p) is M p.
    values = np.array([0.5, 0.0, 0.0, 0.0, 0.0, 0.25, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.25, -0.5, 0.0, 1.0])
    v = values.reshape(4, 4)
    m = v.T if kind == 0 else v
    points = np.array([[0.5, 0.5, 0, 1], [-0.5, 0.5, 0, 1], [0.5, -0.5, 0, 1], [0, 0, 0, 1]])
    out = []
    for p in points:
        clip = p @ m if order == "row" else m @ p
        sx = (clip[0] / clip[3] + 1) * w / 2
        sy = (1 - clip[1] / clip[3]) * h / 2
        out += [int(np.rint(sx)), int(np.rint(sy))]
    return np.asarray(out)


def main():
    case = sys.argv[1]
    args = sys.argv[2:]
    if case == "gradient":
        result = gradient(int(args[0]), int(args[1]), [float(a) for a in args[2:6]])
    elif case == "texture":
        result = texture()
    elif case == "clip":
        result = clipped(int(args[0]), int(args[1]))
    elif case == "checker":
        result = checker(int(args[0]), int(args[1]))
    elif case == "landing":
        result = landing(int(args[0]), args[1], int(args[2]), int(args[3]))
    else:
        raise SystemExit("unknown case " + case)
    print(" ".join(str(int(x)) for x in result))


main()
