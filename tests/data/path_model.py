#!/usr/bin/env python3
"""Reference paths in numpy, written from the description of path samples,
lengths, total time and positions, sharing no code with the runtime.

  path_model.py model SEED COUNT
      random paths (2 to 40 points, both kinds, open and closed, precision 0 to 8)
  path_model.py bezier SEED COUNT
      smooth paths whose legs are far longer than the subdivision threshold: every
      curve's samples are the quadratic Bezier points B(j / 2^k) of its
      (midpoint, control point, midpoint), evaluated directly

Output, one record per path (floats as the hex of their 32-bit patterns):
  path KIND CLOSED PRECISION N x y s ...
  samples M x y s d ...           (bezier: x y s only, d written as 0)
  totals LENGTH TIME              (model only)
  at x y s ... for t = i / 199, i = 0..199   (model only)
"""
import sys

import numpy as np

SPEED_SCALE = 100.0
DEFAULT_SPEED = 100.0
THRESHOLD = 4.0
f32 = np.float32


def bits(v):
    return "%08x" % int(np.array(v, dtype=np.float32).view(np.uint32))


def smooth_samples(points, closed, precision):
    out = []
    n = len(points)
    if n == 0:
        return out

    def emit(p):
        out.append((f32(p[0]), f32(p[1]), f32(p[2])))

    def curve(s, q, e, depth):
        if depth == 0:
            return
        m = (s + 2 * q + e) / 4
        if (s[0] - q[0]) ** 2 + (s[1] - q[1]) ** 2 > THRESHOLD:
            curve(s, (s + q) / 2, m, depth - 1)
        emit(m)
        if (q[0] - e[0]) ** 2 + (q[1] - e[1]) ** 2 > THRESHOLD:
            curve(m, (q + e) / 2, e, depth - 1)

    pts = [np.array(p, dtype=np.float64) for p in points]
    if not closed:
        emit(pts[0])
    last = n if closed else n - 2
    for i in range(1, last + 1):
        a, b, c = pts[(i - 1) % n], pts[i % n], pts[(i + 1) % n]
        curve((a + b) / 2, b, (b + c) / 2, precision)
    if not closed:
        emit(pts[-1])
    elif out:
        out.append(out[0])
    return out


def straight_samples(points, closed):
    out = [(f32(x), f32(y), f32(s)) for x, y, s in points]
    if closed and out:
        out.append(out[0])
    return out


def lengths(samples):
    total, time = f32(0), f32(0)
    dist = [f32(0)] * len(samples)
    for i in range(1, len(samples)):
        (x0, y0, s0), (x1, y1, s1) = samples[i - 1], samples[i]
        dx, dy = np.float64(x1) - np.float64(x0), np.float64(y1) - np.float64(y0)
        d = f32(np.sqrt(np.float64(f32(dx * dx + dy * dy))))
        total = f32(total + d)
        dist[i] = total
        time = f32(np.float64(time) + np.float64(d) / ((np.float64(s0) + np.float64(s1)) / 2 / SPEED_SCALE))
    return dist, total, time


def point_at(samples, dist, total, t):
    t = f32(t)
    if not samples:
        return (f32(0), f32(0), f32(DEFAULT_SPEED))
    if len(samples) == 1 or total == 0 or t <= 0:
        return samples[0]
    if t >= 1:
        return samples[-1]
    target = f32(total * t)
    n = len(samples)
    i = next((k for k in range(n - 1) if target < dist[k + 1]), n - 2)
    seg = f32(dist[i + 1] - dist[i])
    if seg == 0:
        return samples[i]
    f = f32(f32(target - dist[i]) / seg)
    a, b = samples[i], samples[i + 1]
    return tuple(f32(a[k] + f32(f32(b[k] - a[k]) * f)) for k in range(3))


def head(kind, closed, precision, points):
    words = ["path", str(kind), str(int(closed)), str(precision), str(len(points))]
    for p in points:
        words += [bits(v) for v in p]
    return " ".join(words)


def random_points(rng, n, spread):
    return [(f32(rng.uniform(-spread, spread)), f32(rng.uniform(-spread, spread)), f32(rng.uniform(10, 200)))
            for _ in range(n)]


def model(seed, count):
    rng = np.random.default_rng(seed)
    lines = []
    for _ in range(count):
        n = int(rng.integers(2, 41))
        kind, closed, precision = int(rng.integers(0, 2)), bool(rng.integers(0, 2)), int(rng.integers(0, 9))
        points = random_points(rng, n, 400)
        samples = smooth_samples(points, closed, precision) if kind == 1 else straight_samples(points, closed)
        dist, total, time = lengths(samples)
        lines.append(head(kind, closed, precision, points))
        words = ["samples", str(len(samples))]
        for s, d in zip(samples, dist):
            words += [bits(v) for v in s] + [bits(d)]
        lines.append(" ".join(words))
        lines.append("totals %s %s" % (bits(total), bits(time)))
        words = ["at"]
        for i in range(200):
            words += [bits(v) for v in point_at(samples, dist, total, f32(i) / f32(199))]
        lines.append(" ".join(words))
    return lines


def bezier(seed, count):
    rng = np.random.default_rng(seed)
    lines = []
    for _ in range(count):
        n = int(rng.integers(3, 12))
        closed, precision = bool(rng.integers(0, 2)), int(rng.integers(1, 9))
        # Consecutive points at least 3000 apart: every half of every curve stays
        # above the threshold down to depth 8.
        points = [random_points(rng, 1, 1e5)[0]]
        while len(points) < n:
            p = random_points(rng, 1, 1e5)[0]
            if np.hypot(np.float64(p[0]) - points[-1][0], np.float64(p[1]) - points[-1][1]) >= 3000 and (
                    len(points) < n - 1 or not closed or
                    np.hypot(np.float64(p[0]) - points[0][0], np.float64(p[1]) - points[0][1]) >= 3000):
                points.append(p)
        pts = [np.array(p, dtype=np.float64) for p in points]
        samples = []
        if not closed:
            samples.append(pts[0])
        last = n if closed else n - 2
        k = 2 ** precision
        for i in range(1, last + 1):
            a, b, c = pts[(i - 1) % n], pts[i % n], pts[(i + 1) % n]
            s, q, e = (a + b) / 2, b, (b + c) / 2
            for j in range(1, k):
                t = j / k
                samples.append((1 - t) ** 2 * s + 2 * (1 - t) * t * q + t * t * e)
        if not closed:
            samples.append(pts[-1])
        else:
            samples.append(samples[0])
        lines.append(head(1, closed, precision, points))
        words = ["samples", str(len(samples))]
        for s in samples:
            words += [bits(f32(v)) for v in s] + [bits(f32(0))]
        lines.append(" ".join(words))
    return lines


if __name__ == "__main__":
    mode, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    print("\n".join(model(seed, count) if mode == "model" else bezier(seed, count)))
