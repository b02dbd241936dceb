"""Expected answers of the instance family's geometry tests, from shapely.
Each input line: KIND and its numbers (rect_point, triangle_point,
circle_point, rect_rect, rect_triangle, rect_circle, with the arguments of the
built-in). Each output line: the expected answer and 1 when shapely finds the
two shapes overlapping at all; or "skip" for a case within a rounding of a
border, where single and double precision may disagree."""
import sys

from shapely.geometry import Point, Polygon, box

EPS = 1e-3


def sorted_box(x1, y1, x2, y2):
    return box(min(x1, x2), min(y1, y2), max(x1, x2), max(y1, y2))


def near_boundary(shape, point):
    return shape.boundary.distance(point) < EPS


def answer(kind, v):
    if kind == "rect_point":
        p, r = Point(v[0], v[1]), box(v[2], v[3], v[4], v[5])
        if near_boundary(r, p):
            return None
        return int(r.covers(p)), int(r.covers(p))
    if kind == "triangle_point":
        p, t = Point(v[0], v[1]), Polygon([(v[2], v[3]), (v[4], v[5]), (v[6], v[7])])
        if t.area < 1 or near_boundary(t, p):
            return None
        return int(t.contains(p)), int(t.contains(p))
    if kind == "circle_point":
        d = Point(v[0], v[1]).distance(Point(v[2], v[3]))
        if abs(d - v[4]) < EPS:
            return None
        return int(d <= v[4]), int(d <= v[4])
    if kind == "rect_rect":
        xs, ys = (v[0], v[2]), (v[1], v[3])
        dxs, dys = (v[4], v[6]), (v[5], v[7])
        if any(abs(a - b) < EPS for a in xs for b in dxs) or any(abs(a - b) < EPS for a in ys for b in dys):
            return None
        s, d = sorted_box(*v[0:4]), sorted_box(*v[4:8])
        if s.disjoint(d):
            return 0, 0
        return (1 if d.covers(s) else 2), 1
    if kind == "rect_triangle":
        r = box(min(v[0], v[2]), min(v[1], v[3]), max(v[0], v[2]), max(v[1], v[3]))
        t = Polygon([(v[4], v[5]), (v[6], v[7]), (v[8], v[9])])
        corners = [Point(v[0], v[1]), Point(v[2], v[1]), Point(v[2], v[3]), Point(v[0], v[3])]
        if t.area < 1 or any(near_boundary(t, c) for c in corners):
            return None
        inside = sum(1 for c in corners if t.contains(c))
        expected = 1 if inside == 4 else 2 if inside else 0
        if inside == 4:
            assert t.covers(r)
        return expected, int(r.intersects(t))
    if kind == "rect_circle":
        r, c, radius = box(v[0], v[1], v[2], v[3]), Point(v[4], v[5]), v[6]
        corners = [Point(v[0], v[1]), Point(v[2], v[1]), Point(v[2], v[3]), Point(v[0], v[3])]
        distance = r.distance(c)
        if abs(distance - radius) < EPS or any(abs(k.distance(c) - radius) < EPS for k in corners):
            return None
        if distance > radius:
            return 0, 0
        return (1 if all(k.distance(c) <= radius for k in corners) else 2), 1
    raise SystemExit("unknown kind " + kind)


for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    result = answer(parts[0], [float(p) for p in parts[1:]])
    print("skip" if result is None else "%d %d" % result)
