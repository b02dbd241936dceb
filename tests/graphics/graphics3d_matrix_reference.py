#!/usr/bin/env python3
"""Reference results for the matrix built-ins, in float32 numpy.

Reads one command a line on stdin and prints one line of numbers for each:
identity | trs TX TY TZ AX AY AZ SX SY SZ (degrees, turned the other way) |
lookat FX FY FZ TX TY TZ UX UY UZ | ortho W H ZN ZF | persp W H ZN ZF |
perspfov FOV_DEGREES ASPECT ZN ZF | mul A(16) B(16) | vertex M(16) X Y Z |
planes VIEW(16) PROJECTION(16) (six normalised planes a b c d).
Matrices are row-major with points as row vectors (p @ M).
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from transforms_reference import (f32, look_at, ortho, perspective, perspective_fov, rot_x, rot_y,  # noqa: E402
                                  rot_z, scale, translate)


def matrix(values):
    return np.array(values, dtype=f32).reshape(4, 4)


def planes(m):
    c = m.T  # c[k] is column k + 1: (m1k, m2k, m3k, m4k)
    out = [c[0] + c[3], c[3] - c[0], c[3] - c[1], c[1] + c[3], c[2], c[3] - c[2]]
    result = []
    for p in out:
        p = p.astype(f32)
        length = np.sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2])
        result.extend(p / length if length > 0 else p)
    return np.array(result, dtype=f32)


def run(words):
    kind, a = words[0], [float(v) for v in words[1:]]
    if kind == "identity":
        return np.eye(4, dtype=f32)
    if kind == "trs":
        r = [-f32(v) * f32(math.pi / 180) for v in a[3:6]]
        return rot_y(r[1]) @ rot_x(r[0]) @ rot_z(r[2]) @ scale(*a[6:9]) @ translate(*a[0:3])
    if kind == "lookat":
        return look_at(a[0:3], a[3:6], a[6:9])
    if kind == "ortho":
        return ortho(*[f32(v) for v in a])
    if kind == "persp":
        return perspective(*[f32(v) for v in a])
    if kind == "perspfov":
        return perspective_fov(f32(a[0]) * f32(math.pi / 180), f32(a[1]), f32(a[2]), f32(a[3]))
    if kind == "mul":
        return matrix(a[0:16]) @ matrix(a[16:32])
    if kind == "vertex":
        return (np.array([a[16], a[17], a[18], 1], dtype=f32) @ matrix(a[0:16]))[0:3]
    if kind == "planes":
        return planes(matrix(a[0:16]) @ matrix(a[16:32]))
    raise SystemExit("unknown command " + kind)


for line in sys.stdin:
    if line.strip():
        print(" ".join("%.9g" % v for v in np.asarray(run(line.split()), dtype=f32).reshape(-1)))
