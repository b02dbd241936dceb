#!/usr/bin/env python3
"""Reference matrices and coverage for the 3D transform tests, in float32.

Matrices are Direct3D's row-vector, left-handed forms (points p become p @ M).
matrix rzt A TX TY TZ: Rz(A) @ T. matrix trs TX TY TZ AX AY AZ SX SY SZ:
Ry(AY) @ Rx(AX) @ Rz(AZ) @ S @ T. Both print 16 values.

raster W H VIEW... ; QUAD... : the view is "lookat FX FY FZ TX TY TZ UX UY UZ
ANGLE ASPECT ZN ZF", "ortho2d X Y W H ANGLE" or "persp2d X Y W H ANGLE" (far
plane 32000, orthographic eye at -16000, the device's half-pixel correction on
the projection). Each quad is 4 corners x y z. For each quad it prints its
two triangles' screen windings (cw or ccw, y down) and one line per pixel row:
for each pixel, the depth of the quad at the pixel centre (pixel centres on
whole screen coordinates), "-" when not covered, "e" within 0.02 pixel of an edge.
"""
import math
import sys

import numpy as np

f32 = np.float32
FAR = f32(32000)
EYE = f32(-16000)


def rows(*v):
    return np.array(v, dtype=f32).reshape(4, 4)


def rot_x(a):
    c, s = np.cos(f32(a)), np.sin(f32(a))
    return rows(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1)


def rot_y(a):
    c, s = np.cos(f32(a)), np.sin(f32(a))
    return rows(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1)


def rot_z(a):
    c, s = np.cos(f32(a)), np.sin(f32(a))
    return rows(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)


def translate(x, y, z):
    return rows(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1)


def scale(x, y, z):
    return rows(x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1)


def look_at(eye, at, up):
    eye, at, up = (np.array(v, dtype=f32) for v in (eye, at, up))
    z = at - eye
    z /= np.linalg.norm(z)
    x = np.cross(up, z)
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    return rows(x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0,
                -x.dot(eye), -y.dot(eye), -z.dot(eye), 1)


def perspective_fov(fov, aspect, zn, zf):
    ys = f32(1) / np.tan(f32(fov) / f32(2))
    xs = ys / f32(aspect)
    return rows(xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0)


def perspective(w, h, zn, zf):
    return rows(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0)


def ortho(w, h, zn, zf):
    return rows(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1)


def view_2d(x, y, w, h, angle, eye_z):
    cx, cy = f32(x) + f32(w) / 2, f32(y) + f32(h) / 2
    r = -f32(angle) * f32(math.pi) / f32(180)
    return look_at((cx, cy, eye_z), (cx, cy, 0), (np.sin(r), np.cos(r), 0))


def view_and_projection(words):
    kind, args = words[0], [f32(float(v)) for v in words[1:]]
    if kind == "lookat":
        v = look_at(args[0:3], args[3:6], args[6:9])
        p = perspective_fov(args[9] * f32(math.pi) / f32(180), args[10], args[11], args[12])
    elif kind == "ortho2d":
        x, y, w, h, a = args
        v = view_2d(x, y, w, h, a, EYE)
        p = ortho(w, -h, f32(1), FAR)
    else:
        x, y, w, h, a = args
        v = view_2d(x, y, w, h, a, -w)
        p = perspective(f32(1), h / w, f32(1), FAR)
    return v, p


def raster(words):
    width, height = int(words[0]), int(words[1])
    split = words.index(";")
    v, p = view_and_projection(words[2:split])
    p = p.copy()
    p[3, 0] -= f32(1) / f32(width)
    p[3, 1] += f32(1) / f32(height)
    m = v @ p
    quads = [float(t) for t in words[split + 1:]]
    px, py = np.meshgrid(np.arange(width, dtype=np.float64), np.arange(height, dtype=np.float64))
    for q in range(len(quads) // 12):
        corners = np.array(quads[q * 12:q * 12 + 12], dtype=f32).reshape(4, 3)
        clip = np.hstack([corners, np.ones((4, 1), dtype=f32)]) @ m
        ndc = clip[:, :3] / clip[:, 3:4]
        sx = (ndc[:, 0].astype(np.float64) + 1) * width / 2
        sy = (1 - ndc[:, 1].astype(np.float64)) * height / 2
        sz = ndc[:, 2].astype(np.float64)
        depth = np.full((height, width), np.nan)
        edge = np.zeros((height, width), dtype=bool)
        windings = []
        for tri in ((0, 1, 2), (0, 2, 3)):
            x, y, z = sx[list(tri)], sy[list(tri)], sz[list(tri)]
            area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0])
            windings.append("cw" if area > 0 else "ccw")
            inside = np.ones((height, width), dtype=bool)
            loose = np.ones((height, width), dtype=bool)
            near = np.zeros((height, width), dtype=bool)
            bary = []
            for i in range(3):
                a, b = i, (i + 1) % 3
                e = ((x[b] - x[a]) * (py - y[a]) - (y[b] - y[a]) * (px - x[a])) * np.sign(area)
                d = e / math.hypot(x[b] - x[a], y[b] - y[a])
                # The diagonal (corners 0 and 2) is inside the quad: only its outline has edge pixels.
                diagonal = {tri[a], tri[b]} == {0, 2}
                inside &= d >= 0 if diagonal else d > 0.02
                loose &= d > -0.02
                if not diagonal:
                    near |= np.abs(d) <= 0.02
                bary.append(e)
            edge |= loose & near
            # Depth is affine in screen space: weights from the edge functions.
            total = bary[0] + bary[1] + bary[2]
            zmap = (bary[1] * z[0] + bary[2] * z[1] + bary[0] * z[2]) / total
            depth = np.where(inside, zmap, depth)
        print(" ".join(windings))
        for j in range(height):
            out = []
            for i in range(width):
                if edge[j, i]:
                    out.append("e")
                elif math.isnan(depth[j, i]):
                    out.append("-")
                else:
                    out.append("%.6f" % depth[j, i])
            print(" ".join(out))


def main():
    mode, words = sys.argv[1], sys.argv[2:]
    if mode == "matrix":
        kind, a = words[0], [f32(float(v)) for v in words[1:]]
        if kind == "rzt":
            m = rot_z(a[0]) @ translate(*a[1:4])
        else:
            tx, ty, tz, ax, ay, az, sx, sy, sz = a
            m = rot_y(ay) @ rot_x(ax) @ rot_z(az) @ scale(sx, sy, sz) @ translate(tx, ty, tz)
        print(" ".join("%.9g" % v for v in m.reshape(16)))
    else:
        raster(words)


if __name__ == "__main__":
    main()
