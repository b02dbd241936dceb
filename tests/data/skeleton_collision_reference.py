#!/usr/bin/env python3
"""Answers to collision questions about posed skeletons, from shapely over the
bounding polygons that skeleton_model.py poses (docs/skeleton-format.md).

Reads one JSON document on standard input:
  {"skeleton": TEXT, "queries": [{"pose": POSE, "kind": KIND, "args": [...], ...}]}
POSE is {"x", "y", "xs", "ys", "angle"} (frame 0: every animation at time 0);
the root bone takes the angle and the scales' sizes, negative scales flip.
KIND and its arguments:
  point PX PY          a polygon covers the point
  line X1 Y1 X2 Y2     the segment meets a polygon's boundary
  rectangle X1 Y1 X2 Y2  the diagonal or a side meets a boundary
  ellipse L T R B      the integer points of the ellipse scan inside a polygon
  skeleton             an edge of "other" (a pose of the same skeleton) meets a boundary
  mask                 the integer points of the mask scan ("mask": w, h, xo, yo,
                       bits, frame-independent; "box"; "other" pose) inside a polygon
Prints one line per query: the answer (0 or 1) and "sure", or "unsure" when
a point, vertex or scan bound lies so near an edge or a whole number that
single-precision posing could decide otherwise.
"""
import json
import math
import os
import sys

from shapely.geometry import LineString, Point, Polygon

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import skeleton_model  # noqa: E402

NEAR = 1e-3


def polygons(data, pose):
    d = json.loads(json.dumps(data))
    root = d["bones"][0]
    bx, by = root.get("scaleX", 1.0), root.get("scaleY", 1.0)
    root["rotation"] = pose["angle"]
    root["scaleX"], root["scaleY"] = abs(pose["xs"] * bx), abs(pose["ys"] * by)
    p = {"x": pose["x"], "y": pose["y"], "flip_x": pose["xs"] * bx < 0, "flip_y": by * pose["ys"] < 0,
         "y_down": True, "animation": 0, "loop": True, "time": 0.0}
    out = []
    for slot in skeleton_model.pose(d, [], p)["slots"]:
        if slot.get("type") == "boundingbox":
            v = slot["vertices"]
            out.append([(v[k], v[k + 1]) for k in range(0, len(v), 2)])
    return out


def near_whole(v):
    return abs(v - round(v)) < NEAR


class Bounds:
    def __init__(self, polys):
        self.polys = [Polygon(p) for p in polys]
        self.raw = polys
        xs = [x for p in polys for x, _ in p]
        ys = [y for p in polys for _, y in p]
        self.box = (min(xs), min(ys), max(xs), max(ys)) if xs else (0, 0, 0, 0)

    def covers(self, x, y):
        pt = Point(x, y)
        return any(p.covers(pt) for p in self.polys), min(p.exterior.distance(pt) for p in self.polys) > NEAR

    def meets(self, x1, y1, x2, y2):
        seg = LineString([(x1, y1), (x2, y2)]) if (x1, y1) != (x2, y2) else Point(x1, y1)
        hit = any(seg.intersects(p.exterior) for p in self.polys)
        if not hit:
            return False, min(seg.distance(p.exterior) for p in self.polys) > NEAR
        # A crossing is firm when no end and no vertex lies on the other.
        firm = all(p.exterior.distance(Point(e)) > NEAR for p in self.polys for e in [(x1, y1), (x2, y2)])
        firm = firm and all(seg.distance(Point(v)) > NEAR for poly in self.raw for v in poly)
        return True, firm


def scan_range(lo, hi):
    return range(math.trunc(lo), math.trunc(hi) + 1)


def box_variants(box):
    """The box and the box with each bound nudged both ways: scan bounds near a
    whole number may truncate either way in single precision."""
    out = [tuple(box)]
    for k in range(4):
        if near_whole(box[k]):
            for d in (-2 * NEAR, 2 * NEAR):
                v = list(box)
                v[k] += d
                out.append(tuple(v))
    return out


def agreed(scan, box):
    """The scan's answer, sure when every box variant gives it and no point was near an edge."""
    results = [scan(v) for v in box_variants(box)]
    hits = {hit for hit, _ in results}
    return results[0][0], len(hits) == 1 and all(sure for _, sure in results)


def ellipse(b, pose, l, t, r, bottom):
    def half(a, c):
        return int((a + c) / 2) if (a + c) >= 0 else -int(-(a + c) / 2)

    def diff_half(a, c):
        d = c - a
        return d // 2 if d >= 0 else -((-d) // 2)

    cx, cy, rx, ry = half(l, r), half(t, bottom), diff_half(l, r), diff_half(t, bottom)
    plain = pose["xs"] == 1 and pose["ys"] == 1 and abs(pose["angle"]) < 1e-4
    a_rad = -pose["angle"] * math.pi / 180
    c, s = math.cos(a_rad), math.sin(a_rad)

    def term(i, cc, rr):
        if rr == 0:
            return 0.0 if i == cc else 2.0
        return ((i - cc) / rr) ** 2

    def scan(box):
        minx, miny, maxx, maxy = box
        sure = True
        w, h = maxx - minx, maxy - miny
        ox, oy = pose["x"] - minx, pose["y"] - miny
        for i in scan_range(max(minx, l), min(maxx, r)):
            for j in scan_range(max(miny, t), min(maxy, bottom)):
                if term(i, cx, rx) + term(j, cy, ry) > 1:
                    continue
                if plain:
                    ua, ub = pose["x"] - ox - 0.5, pose["y"] - oy - 0.5
                    a, bb = i - math.trunc(ua), j - math.trunc(ub)
                else:
                    ua = (c * (i - pose["x"]) + s * (j - pose["y"])) / pose["xs"] + ox
                    ub = (c * (j - pose["y"]) - s * (i - pose["x"])) / pose["ys"] + oy
                    a, bb = math.floor(ua), math.floor(ub)
                if near_whole(ua) or near_whole(ub):
                    sure = False
                if not (0 <= a < w and 0 <= bb < h):
                    continue
                if abs(a - w) < NEAR or abs(bb - h) < NEAR:
                    sure = False
                inside, firm = b.covers(i, j)
                sure = sure and firm
                if inside:
                    return True, sure
        return False, sure

    return agreed(scan, b.box)


def mask(b, q):
    m, box, other = q["mask"], q["box"], q["other"]
    if other["xs"] == 0 or other["ys"] == 0:
        return False, True
    a_rad = -other["angle"] * math.pi / 180
    c, s = math.cos(a_rad), math.sin(a_rad)

    def scan(bounds_box):
        minx, miny, maxx, maxy = bounds_box
        sure = True
        for i in scan_range(max(minx, box[0]), min(maxx, box[2])):
            for j in scan_range(max(miny, box[1]), min(maxy, box[3])):
                dx, dy = i - other["x"], j - other["y"]
                ux = (c * dx + s * dy) / other["xs"] + m["xo"]
                uy = (c * dy - s * dx) / other["ys"] + m["yo"]
                if not (-1 < ux < m["w"] and -1 < uy < m["h"]):
                    continue
                mx, my = math.trunc(ux), math.trunc(uy)
                if m["bits"][my * m["w"] + mx] != "1":
                    continue
                inside, firm = b.covers(i, j)
                sure = sure and firm
                if inside:
                    return True, sure
        return False, sure

    return agreed(scan, b.box)


def rectangle(b, x1, y1, x2, y2):
    """The diagonal, then the four sides, meet a boundary."""
    sure = True
    for seg in [(x1, y1, x2, y2), (x1, y1, x2, y1), (x2, y1, x2, y2), (x2, y2, x1, y2), (x1, y2, x1, y1)]:
        hit, firm = b.meets(*seg)
        sure = sure and firm
        if hit:
            return True, sure
    return False, sure


def answer(data, q):
    b = Bounds(polygons(data, q["pose"]))
    k, a = q["kind"], q.get("args", [])
    if not b.polys:
        return False, True
    if k == "point":
        return b.covers(*a)
    if k == "line":
        return b.meets(*a)
    if k == "rectangle":
        return rectangle(b, *a)
    if k == "ellipse":
        return ellipse(b, q["pose"], *a)
    if k == "skeleton":
        sure = True
        for poly in polygons(data, q["other"]):
            for j in range(len(poly)):
                (x1, y1), (x2, y2) = poly[j], poly[(j + 1) % len(poly)]
                hit, firm = b.meets(x1, y1, x2, y2)
                sure = sure and firm
                if hit:
                    return True, sure
        return False, sure
    if k == "mask":
        return mask(b, q)
    raise SystemExit("unknown query " + k)


def main():
    doc = json.load(sys.stdin)
    data = json.loads(doc["skeleton"])
    for q in doc["queries"]:
        hit, sure = answer(data, q)
        print(int(hit), "sure" if sure else "unsure")


if __name__ == "__main__":
    main()
