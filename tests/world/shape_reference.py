"""Whether a shape meets an instance box, decided by shapely. The box covers
LEFT..RIGHT and TOP..BOTTOM inclusively: as a region it is [LEFT, RIGHT + 1) x
[TOP, BOTTOM + 1), so the far edges are drawn just short of RIGHT + 1 and
BOTTOM + 1. Each input line: KIND LEFT TOP RIGHT BOTTOM then the shape:
  point PX PY | rect X1 Y1 X2 Y2 | line X1 Y1 X2 Y2 | ellipse X1 Y1 X2 Y2
The ellipse (inscribed in integer rectangles of even size) meets the pixels'
closed box [LEFT, RIGHT] x [TOP, BOTTOM]; a case that a slightly smaller and a
slightly larger ellipse decide apart prints '?'. Output: 1, 0 or ?."""
import sys

from shapely import affinity
from shapely.geometry import LineString, Point, box

JUST_SHORT = 1e-7

for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    kind = parts[0]
    left, top, right, bottom = (int(p) for p in parts[1:5])
    v = [float(p) for p in parts[5:]]
    region = box(left, top, right + 1 - JUST_SHORT, bottom + 1 - JUST_SHORT)
    if kind == "point":
        print(1 if region.intersects(Point(v[0], v[1])) else 0)
    elif kind == "rect":
        shape = box(min(v[0], v[2]), min(v[1], v[3]), max(v[0], v[2]), max(v[1], v[3]))
        print(1 if region.intersects(shape) else 0)
    elif kind == "line":
        print(1 if region.intersects(LineString([(v[0], v[1]), (v[2], v[3])])) else 0)
    elif kind == "ellipse":
        # A box one pixel wide or high is a segment or a point to shapely.
        if left == right or top == bottom:
            pixels = LineString([(left, top), (right, bottom)]) if (left, top) != (right, bottom) else Point(left, top)
        else:
            pixels = box(left, top, right, bottom)
        cx, cy = (v[0] + v[2]) / 2, (v[1] + v[3]) / 2
        rx, ry = abs(v[2] - v[0]) / 2, abs(v[3] - v[1]) / 2
        unit = Point(cx, cy).buffer(1, resolution=256)
        inner = affinity.scale(unit, rx * 0.999, ry * 0.999)
        # The buffer's polygon lies inside the circle: grow it past the true ellipse.
        outer = affinity.scale(unit, rx * 1.001, ry * 1.001)
        a, b = inner.intersects(pixels), outer.intersects(pixels)
        print("?" if a != b else (1 if a else 0))
