"""References for the physics particle tests, with numpy and struct.

physics_particle_reference.py pairs D < POINTS
    POINTS holds "x y" per line (single floats); prints "a b" for every pair
    a < b closer than D, found by checking all pairs in single precision.
physics_particle_reference.py dump FIELDS FILE
    FILE holds particles as a buffer dump with the field bits FIELDS
    (1 flags u32, 2 x y f32, 4 vx vy f32, 8 colour u32, 0x10 key s32), packed
    little-endian; prints one particle per line, its values in field order.
physics_particle_reference.py stats MASS FILE
    FILE is a dump with fields 2 | 4; prints mass, centre x, y, velocity x, y,
    inertia about the centre and angular velocity, each particle of mass MASS.
physics_particle_reference.py sprite SPEC OUT
    SPEC: "canvas W H", "image W H HEX" (RGBA bytes), then "paste X Y SX SY
    TURNS R G B A" per particle: the image scaled by whole factors, turned
    TURNS quarter turns counter-clockwise, tinted by R G B and alpha A, laid
    over the canvas (opaque black at first) with its top left at X Y. OUT gets
    B, G, R, A bytes.
"""
import struct
import sys

import numpy as np


def records(fields, data):
    layout = "<"
    for bit, code in ((1, "I"), (2, "ff"), (4, "ff"), (8, "I"), (0x10, "i")):
        if fields & bit:
            layout += code
    size = struct.calcsize(layout)
    return [struct.unpack_from(layout, data, k) for k in range(0, len(data) - size + 1, size)]


def main():
    mode = sys.argv[1]
    if mode == "pairs":
        d = np.float32(float(sys.argv[2]))
        pts = np.array([[float(v) for v in line.split()] for line in sys.stdin if line.strip()], dtype=np.float32)
        dx = pts[None, :, 0] - pts[:, None, 0]
        dy = pts[None, :, 1] - pts[:, None, 1]
        dist2 = dx * dx + dy * dy
        a, b = np.nonzero(np.triu(dist2 < d * d, k=1))
        for i, j in zip(a, b):
            print(i, j)
    elif mode == "dump":
        for r in records(int(sys.argv[2], 0), open(sys.argv[3], "rb").read()):
            print(" ".join(repr(v) for v in r))
    elif mode == "sprite":
        from PIL import Image, ImageChops

        canvas = image = None
        for line in open(sys.argv[2]):
            f = line.split()
            if not f:
                continue
            if f[0] == "canvas":
                canvas = Image.new("RGBA", (int(f[1]), int(f[2])), (0, 0, 0, 255))
            elif f[0] == "image":
                image = Image.frombytes("RGBA", (int(f[1]), int(f[2])), bytes.fromhex(f[3]))
            else:
                x, y, sx, sy, turns, r, g, b, a = (int(v) for v in f[1:])
                im = image.resize((image.size[0] * sx, image.size[1] * sy), Image.NEAREST)
                for _ in range(turns):
                    im = im.transpose(Image.ROTATE_90)
                im = ImageChops.multiply(im, Image.new("RGBA", im.size, (r, g, b, a)))
                layer = Image.new("RGBA", canvas.size, (0, 0, 0, 0))
                layer.paste(im, (x, y))
                canvas = Image.alpha_composite(canvas, layer)
        open(sys.argv[3], "wb").write(canvas.tobytes("raw", "BGRA"))
    elif mode == "stats":
        m = float(sys.argv[2])
        r = np.array(records(6, open(sys.argv[3], "rb").read()), dtype=np.float64)
        p, v = r[:, 0:2], r[:, 2:4]
        mass = m * len(r)
        c = p.mean(axis=0)
        u = v.mean(axis=0)
        q = p - c
        inertia = m * (q * q).sum()
        momentum = m * (q[:, 0] * (v[:, 1] - u[1]) - q[:, 1] * (v[:, 0] - u[0])).sum()
        print(mass, c[0], c[1], u[0], u[1], inertia, momentum / inertia if inertia > 0 else 0.0)


main()
