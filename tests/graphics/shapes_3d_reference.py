#!/usr/bin/env python3
"""Reference 3D shapes and a small rasteriser for them, in float32.

shape NAME ARGS...: the primitives of one shape, each as a line "KIND COUNT"
followed by COUNT lines "x y z nx ny nz u v". NAME and ARGS:
  block X1 Y1 Z1 X2 Y2 Z2 HR VR
  cylinder|cone X1 Y1 Z1 X2 Y2 Z2 HR VR CLOSED STEPS
  ellipsoid X1 Y1 Z1 X2 Y2 Z2 HR VR STEPS
  wall|floor X1 Y1 Z1 X2 Y2 Z2 HR VR
Coordinates are not mapped through a page entry.

checker PATH SIZE CELL: writes a SIZE x SIZE RGBA checkerboard of CELL-texel
cells made with Pillow as raw bytes in the device's order (row by row, B G R A).

raster W H lookat FX FY FZ TX TY TZ UX UY UZ ANGLE ASPECT ZN ZF ; OPTIONS... ; SHAPE ARGS...
draws the shape with culling of counter-clockwise faces and a depth test,
perspective-correct colours and texture coordinates, point sampling with
wrapping, and prints one line per pixel row: "RRGGBB" for a covered pixel,
"-" for one not covered, "e" for one that a rounding could change (near a
triangle edge, a texel boundary, or a tie in depth). OPTIONS:
  colour HEX          the vertex colour 0xAARRGGBB (default FFFFFFFE)
  texture PATH SIZE   a checkerboard file as written by checker; modulated by the colour
  light AMB DX DY DZ LIGHT   Direct3D 9 lighting: ambient and one directional
                      light's diffuse as 0xRRGGBB, the material white
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import transforms_reference as tr  # noqa: E402

f32 = np.float32


def ring(steps):
    steps = min(max(steps, 3), 128)
    i = np.arange(steps + 1, dtype=np.float64)
    theta = 2.0 * math.pi * i / steps
    return steps, np.cos(theta).astype(f32), np.sin(theta).astype(f32)


def vertex(x, y, z, nx, ny, nz, u, v):
    return [f32(x), f32(y), f32(z), f32(nx), f32(ny), f32(nz), f32(u), f32(v)]


def centre(a):
    x1, y1, x2, y2 = a[0], a[1], a[3], a[4]
    return (x1 + x2) / f32(2), (x2 - x1) / f32(2), (y1 + y2) / f32(2), (y2 - y1) / f32(2)


def bottom(a, steps, c, s):
    cx, rx, cy, ry = centre(a)
    z1 = a[2]
    out = [vertex(cx, cy, z1, 0, 0, -1, 0, 0)]
    for i in range(steps, -1, -1):
        out.append(vertex(cx + c[i] * rx, cy + s[i] * ry, z1, 0, 0, -1, 0, 0))
    return (6, out)


def shape(name, args):
    a = [f32(float(v)) for v in args[:8]]
    x1, y1, z1, x2, y2, z2, hr, vr = a
    prims = []
    if name == "block":
        out = []
        uva = ((0, 0), (0, vr), (hr, vr), (hr, 0))
        uvb = ((0, 0), (hr, 0), (hr, vr), (0, vr))
        faces = [
            (((x1, y1, z1), (x1, y2, z1), (x2, y2, z1), (x2, y1, z1)), uva, (0, 0, -1)),
            (((x1, y1, z2), (x2, y1, z2), (x2, y2, z2), (x1, y2, z2)), uvb, (0, 0, 1)),
            (((x1, y2, z1), (x1, y2, z2), (x2, y2, z2), (x2, y2, z1)), uva, (0, 1, 0)),
            (((x2, y2, z1), (x2, y2, z2), (x2, y1, z2), (x2, y1, z1)), uva, (1, 0, 0)),
            (((x2, y1, z1), (x2, y1, z2), (x1, y1, z2), (x1, y1, z1)), uva, (0, -1, 0)),
            (((x1, y1, z1), (x1, y1, z2), (x1, y2, z2), (x1, y2, z1)), uva, (-1, 0, 0)),
        ]
        for p, uv, n in faces:
            for k in (0, 1, 2, 2, 3, 0):
                out.append(vertex(*p[k], *n, *uv[k]))
        prims.append((4, out))
    elif name in ("cylinder", "cone"):
        closed, steps = int(args[8]) != 0, int(args[9])
        steps, c, s = ring(steps)
        cx, rx, cy, ry = centre(a)
        if name == "cylinder" and closed:
            out = [vertex(cx, cy, z2, 0, 0, 1, 0, vr)]
            out += [vertex(cx + c[i] * rx, cy + s[i] * ry, z2, 0, 0, 1, 0, vr) for i in range(steps + 1)]
            prims.append((6, out))
        out = []
        for i in range(steps + 1):
            u = f32(i) * hr / f32(steps)
            px, py = cx + c[i] * rx, cy + s[i] * ry
            if name == "cylinder":
                out.append(vertex(px, py, z2, c[i], s[i], 0, u, vr))
            else:
                out.append(vertex(cx, cy, z2, 0, 0, 1, u, vr))
            out.append(vertex(px, py, z1, c[i], s[i], 0, u, 0))
        prims.append((5, out))
        if closed:
            prims.append(bottom(a, steps, c, s))
    elif name == "ellipsoid":
        steps, c, s = ring(int(args[8]))
        cx, rx, cy, ry = centre(a)
        cz, rz = (z1 + z2) / f32(2), (z2 - z1) / f32(2)
        n = (steps + 1) // 2
        for j in range(n):
            t0, t1 = j * math.pi / n, (j + 1) * math.pi / n
            s0, c0, s1, c1 = (f32(math.sin(t0)), f32(math.cos(t0)), f32(math.sin(t1)), f32(math.cos(t1)))
            v0, v1 = f32(j) * vr / f32(n), f32(j + 1) * vr / f32(n)
            out = []
            for i in range(steps + 1):
                u = f32(i) * hr / f32(steps)
                out.append(vertex(cx + rx * s0 * c[i], cy + ry * s0 * s[i], cz + rz * c0, s0 * c[i], s0 * s[i], c0,
                                  u, v0))
                out.append(vertex(cx + rx * s1 * c[i], cy + ry * s1 * s[i], cz + rz * c1, s1 * c[i], s1 * s[i], c1,
                                  u, v1))
            prims.append((5, out))
    elif name == "wall":
        dx, dy = x2 - x1, y2 - y1
        length = np.sqrt(dx * dx + dy * dy)
        if length != 0:
            nx, ny = dy / length, -dx / length
            prims.append((6, [vertex(x1, y1, z1, nx, ny, 0, 0, 0), vertex(x2, y2, z1, nx, ny, 0, hr, 0),
                              vertex(x2, y2, z2, nx, ny, 0, hr, vr), vertex(x1, y1, z2, nx, ny, 0, 0, vr)]))
    elif name == "floor":
        dx, dz = x2 - x1, z2 - z1
        length = np.sqrt(dx * dx + dz * dz)
        if length != 0:
            nx, nz = -dz / length, dx / length
            prims.append((6, [vertex(x1, y1, z1, nx, 0, nz, 0, 0), vertex(x1, y2, z1, nx, 0, nz, 0, vr),
                              vertex(x2, y2, z2, nx, 0, nz, hr, vr), vertex(x2, y1, z2, nx, 0, nz, hr, 0)]))
    return prims


def triangles(prims):
    """Each primitive's triangles as index triples into one vertex array, windings kept."""
    verts, tris = [], []
    for kind, out in prims:
        base = len(verts)
        verts += out
        n = len(out)
        if kind == 4:
            tris += [(base + k, base + k + 1, base + k + 2) for k in range(0, n - 2, 3)]
        elif kind == 5:
            tris += [(base + k, base + k + 1, base + k + 2) if k % 2 == 0 else (base + k + 1, base + k, base + k + 2)
                     for k in range(n - 2)]
        elif kind == 6:
            tris += [(base, base + j, base + j + 1) for j in range(1, n - 1)]
    return np.array(verts, dtype=f32), tris


def checker(size, cell):
    from PIL import Image
    img = Image.new("RGBA", (size, size))
    colours = [(240, 200, 40, 255), (30, 60, 200, 255)]
    for y in range(size):
        for x in range(size):
            img.putpixel((x, y), colours[((x // cell) + (y // cell)) % 2])
    return img


def raster(words):
    width, height = int(words[0]), int(words[1])
    first = words.index(";")
    second = words.index(";", first + 1)
    view, proj = tr.view_and_projection(words[2:first])
    proj = proj.copy()
    proj[3, 0] -= f32(1) / f32(width)
    proj[3, 1] += f32(1) / f32(height)
    m = view @ proj
    options = words[first + 1:second]
    colour = 0xFFFFFFFE
    texture = None
    light = None
    k = 0
    while k < len(options):
        if options[k] == "colour":
            colour = int(options[k + 1], 16)
            k += 2
        elif options[k] == "texture":
            size = int(options[k + 2])
            with open(options[k + 1], "rb") as f:
                texture = np.frombuffer(f.read(), dtype=np.uint8).reshape(size, size, 4)[:, :, 2::-1].astype(np.float64)
            k += 3
        elif options[k] == "light":
            amb, dx, dy, dz, diffuse = options[k + 1:k + 6]
            light = (int(amb, 16), np.array([float(dx), float(dy), float(dz)]), int(diffuse, 16))
            k += 6
        else:
            raise SystemExit("unknown option " + options[k])
    verts, tris = triangles(shape(words[second + 1], words[second + 2:]))

    rgb = np.array([(colour >> 16) & 255, (colour >> 8) & 255, colour & 255], dtype=np.float64) / 255
    if light:
        amb, direction, diffuse = light
        ambient = np.array([(amb >> 16) & 255, (amb >> 8) & 255, amb & 255]) / 255
        lcol = np.array([(diffuse >> 16) & 255, (diffuse >> 8) & 255, diffuse & 255]) / 255
        to_light = -direction / np.linalg.norm(direction)
        ndotl = np.maximum(verts[:, 3:6].astype(np.float64) @ to_light, 0)
        vcol = np.clip(ambient[None, :] + rgb[None, :] * ndotl[:, None] * lcol[None, :], 0, 1)
    else:
        vcol = np.tile(rgb, (len(verts), 1))

    clip = np.hstack([verts[:, :3], np.ones((len(verts), 1), dtype=f32)]) @ m
    w = clip[:, 3].astype(np.float64)
    ndc = clip[:, :3].astype(np.float64) / w[:, None]
    sx = (ndc[:, 0] + 1) * width / 2
    sy = (1 - ndc[:, 1]) * height / 2
    sz = ndc[:, 2]
    px, py = np.meshgrid(np.arange(width, dtype=np.float64), np.arange(height, dtype=np.float64))

    best = np.full((height, width), np.inf)
    second_best = np.full((height, width), np.inf)
    out = np.zeros((height, width, 3))
    edge = np.zeros((height, width), dtype=bool)
    for tri in tris:
        t = list(tri)
        x, y = sx[t], sy[t]
        area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0])
        if not area > 0:  # counter-clockwise on the screen (y down), or degenerate: culled
            continue
        e = []
        near = np.zeros((height, width), dtype=bool)
        inside = np.ones((height, width), dtype=bool)
        for i in range(3):
            a, b = (i + 1) % 3, (i + 2) % 3  # the edge opposite vertex i
            ei = (x[b] - x[a]) * (py - y[a]) - (y[b] - y[a]) * (px - x[a])
            d = ei / math.hypot(x[b] - x[a], y[b] - y[a])
            inside &= d > -0.02
            near |= np.abs(d) <= 0.02
            e.append(ei)
        weights = np.stack(e) / area  # screen-space barycentrics
        if not inside.any():
            continue
        z = weights[0] * sz[t[0]] + weights[1] * sz[t[1]] + weights[2] * sz[t[2]]
        # Perspective-correct attributes: weights over w, renormalised.
        pw = weights / w[t][:, None, None]
        pw /= pw.sum(axis=0)
        col = np.einsum("kij,kc->ijc", pw, vcol[t])
        if texture is not None:
            size = texture.shape[0]
            u = np.einsum("kij,k->ij", pw, verts[t, 6].astype(np.float64)) * size
            v = np.einsum("kij,k->ij", pw, verts[t, 7].astype(np.float64)) * size
            texel = texture[np.floor(v).astype(np.int64) % size, np.floor(u).astype(np.int64) % size]
            col = col * texel / 255
            for du, dv in ((0.03, 0.03), (-0.03, 0.03), (0.03, -0.03), (-0.03, -0.03)):
                other = texture[np.floor(v + dv).astype(np.int64) % size, np.floor(u + du).astype(np.int64) % size]
                near |= inside & np.any(other != texel, axis=2)
        cover = inside & (z <= best)
        second_best = np.where(inside & (z <= best), best, np.where(inside, np.minimum(second_best, z), second_best))
        best = np.where(cover, z, best)
        out = np.where(cover[:, :, None], col, out)
        edge |= inside & near
    with np.errstate(invalid="ignore"):
        edge |= np.abs(second_best - best) < 1e-5
    for j in range(height):
        row = []
        for i in range(width):
            if edge[j, i]:
                row.append("e")
            elif math.isinf(best[j, i]):
                row.append("-")
            else:
                c = np.floor(out[j, i] * 255 + 0.5).astype(int)
                row.append("%02x%02x%02x" % tuple(c))
        print(" ".join(row))


def main():
    mode, words = sys.argv[1], sys.argv[2:]
    if mode == "shape":
        for kind, out in shape(words[0], words[1:]):
            print(kind, len(out))
            for v in out:
                print(" ".join("%.9g" % c for c in v))
    elif mode == "checker":
        with open(words[0], "wb") as f:
            f.write(checker(int(words[1]), int(words[2])).tobytes("raw", "BGRA"))
    else:
        raster(words)


if __name__ == "__main__":
    main()
