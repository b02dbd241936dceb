#!/usr/bin/env python3
"""Checks a last frame of a game that draws a closed smooth path and moves an
8 x 8 red sprite (origin at its centre) along it, against the numpy path model
of tests/data/path_model.py, with shapely for the distances.

  path_frame_check.py sprite OUT.png
      writes the sprite's frame
  path_frame_check.py check PNG STEPS SPEED PRECISION X Y S [X Y S ...]
      prints one line per fault, then "checked LIT VERTICES"
"""
import os
import sys

import numpy as np
from PIL import Image
from shapely.geometry import LineString, MultiPoint, Point

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data"))
import path_model  # noqa: E402

f32 = np.float32
TOLERANCE = 1.5


def follow(samples, dist, total, steps, speed):
    """Where an absolute, restarting follower stands after the steps."""
    position = f32(0)
    for _ in range(steps):
        here = path_model.point_at(samples, dist, total, position)
        step = np.float64(speed) * (np.float64(here[2]) / (1.0 * path_model.SPEED_SCALE)) / np.float64(total)
        position = f32(np.float64(position) + step)
        if position >= 1:
            position = f32(position - 1)
    at = path_model.point_at(samples, dist, total, position)
    return float(at[0]), float(at[1])


def check(png, steps, speed, precision, points):
    rgb = np.asarray(Image.open(png).convert("RGB")).astype(int)
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    red = (r > 200) & (g < 60) & (b < 60)
    lit = (r < 128) & (g < 128) & (b < 128)
    samples = path_model.smooth_samples(points, True, precision)
    dist, total, _ = path_model.lengths(samples)
    line = LineString([(float(s[0]), float(s[1])) for s in samples])
    faults = []

    # The sprite: its red square centred where the model puts the follower.
    ys, xs = np.nonzero(red)
    if len(xs) == 0:
        faults.append("no red sprite in the frame")
        box = None
    else:
        box = (xs.min(), ys.min(), xs.max() + 1, ys.max() + 1)
        cx, cy = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
        mx, my = follow(samples, dist, total, steps, speed)
        if abs(cx - mx) > 1 or abs(cy - my) > 1 or box[2] - box[0] != 8 or box[3] - box[1] != 8:
            faults.append("sprite box %s centred at (%.2f, %.2f), the model puts it at (%.2f, %.2f)" %
                          (box, cx, cy, mx, my))

    # Every lit pixel's centre lies near the model's polyline.
    ys, xs = np.nonzero(lit)
    centres = [(x + 0.5, y + 0.5) for x, y in zip(xs, ys)]
    far = [(c, line.distance(Point(c))) for c in centres if line.distance(Point(c)) > TOLERANCE]
    for c, d in far[:5]:
        faults.append("lit pixel at %s lies %.2f from the model's path" % (c, d))
    if far:
        faults.append("%d of %d lit pixels lie off the path" % (len(far), len(centres)))

    # Every model vertex (outside the sprite, which covers the line) has a lit pixel near it.
    cloud = MultiPoint(centres) if centres else None
    checked = 0
    for s in samples:
        x, y = float(s[0]), float(s[1])
        if box is not None and box[0] - 2 <= x <= box[2] + 2 and box[1] - 2 <= y <= box[3] + 2:
            continue
        checked += 1
        d = cloud.distance(Point(x, y)) if cloud is not None else float("inf")
        if d > TOLERANCE:
            faults.append("model vertex (%.2f, %.2f) has no lit pixel within %.1f (nearest %.2f)" %
                          (x, y, TOLERANCE, d))
    for f in faults:
        print(f)
    print("checked %d %d" % (len(centres), checked))


if __name__ == "__main__":
    if sys.argv[1] == "sprite":
        image = Image.new("RGBA", (8, 8), (255, 0, 0, 255))
        image.save(sys.argv[2])
    else:
        values = [float(v) for v in sys.argv[6:]]
        points = [(f32(values[i]), f32(values[i + 1]), f32(values[i + 2])) for i in range(0, len(values), 3)]
        check(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]), points)
