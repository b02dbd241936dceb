#!/usr/bin/env python3
"""The skeletal game's files and what its frame and collision answers should be.

  skeleton_drawing_check.py make DIR        writes page.png (Pillow), hero.json, hero.atlas, ring.png
  skeleton_drawing_check.py frame DIR       compares DIR/frame.png with Pillow's drawing; prints faults
  skeleton_drawing_check.py answers DIR     reads DIR/queries.json, prints one expected answer per query

Poses come from tests/data/skeleton_model.py, shapes and tests from shapely,
images from Pillow. Kept in step with tests/graphics/skeleton_drawing_played_test.cpp.
"""
import json
import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw
from shapely.geometry import LineString, Point, Polygon

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "data"))
import skeleton_model  # noqa: E402
import skeleton_collision_reference as reference  # noqa: E402

W, H = 240, 120
BACKGROUND = (0x20, 0x30, 0x40)
PAGE_W, PAGE_H = 48, 40
# The instance drawn by the room, draw_skeleton_time's drawing and draw_skeleton_collision's.
INSTANCE = {"x": 50, "y": 90, "xs": 1.25, "ys": 1.25, "angle": 15, "time": 0.5, "blend": (0xFF, 0xFF, 0xC0),
            "alpha": 0.8}
TIMED = {"x": 200, "y": 90, "xs": 1, "ys": 1, "angle": 0, "time": 0.5, "blend": (255, 255, 255), "alpha": 1.0}
BOUNDS = {"x": 130, "y": 90, "xs": 1, "ys": 1, "angle": 0, "time": 0.0}
LINES_FROM, LINES_TO = 95, 165
RING = {"w": 12, "h": 8, "xo": 5, "yo": 3}

SKELETON = {
    "bones": [
        {"name": "root", "x": 0, "y": 0, "rotation": 0},
        {"name": "body", "parent": "root", "x": 0, "y": 4, "rotation": 0},
        {"name": "head", "parent": "body", "x": 0, "y": 30, "rotation": 10},
        {"name": "arm", "parent": "body", "x": 10, "y": 20, "rotation": -60},
    ],
    "slots": [
        {"name": "cape", "bone": "root", "color": "ffffffff", "attachment": "cape"},
        {"name": "torso", "bone": "body", "color": "ffc080ff", "attachment": "torso"},
        {"name": "head", "bone": "head", "color": "ffffffe0", "attachment": "head"},
        {"name": "arm", "bone": "arm", "color": "ffffffff", "attachment": "arm"},
        {"name": "hit", "bone": "body", "color": "ffffffff", "attachment": "hit"},
    ],
    "skins": [{"name": "default", "attachments": {
        "cape": {"cape": {"type": "mesh", "path": "skin", "uvs": [0, 0, 1, 0, 1, 1, 0, 1],
                          "vertices": [-10, -2, 10, -2, 12, -22, -12, -22], "triangles": [0, 1, 2, 0, 2, 3]}},
        "torso": {"torso": {"type": "region", "path": "torso", "x": 0, "y": 12, "rotation": 0, "scaleX": 1,
                            "scaleY": 1, "width": 20, "height": 24}},
        "head": {"head": {"type": "region", "path": "head", "x": 0, "y": 8, "rotation": 0, "scaleX": 1,
                          "scaleY": 1, "width": 20, "height": 16}},
        "arm": {"arm": {"type": "region", "path": "arm", "x": 10, "y": 0, "rotation": 90, "scaleX": 1,
                        "scaleY": 1, "width": 8, "height": 20}},
        "hit": {"hit": {"type": "boundingbox", "vertices": [-12, -4, 12, -4, 14, 26, 0, 34, -14, 26]}},
    }}],
    "animations": [{"name": "wave", "bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 120}]}},
                    "slots": {}}],
}

# name, x, y, w, h, original w, h, offset x, y, rotated
REGIONS = [("torso", 0, 0, 20, 24, 20, 24, 0, 0, False), ("head", 20, 0, 16, 12, 20, 16, 2, 3, False),
           ("skin", 20, 16, 24, 24, 24, 24, 0, 0, False), ("arm", 0, 24, 8, 20, 8, 20, 0, 0, True)]


def atlas_text():
    lines = ["page page.png %d %d" % (PAGE_W, PAGE_H)]
    for name, x, y, w, h, ow, oh, ox, oy, rotated in REGIONS:
        line = "region %s %d %d %d %d" % (name, x, y, w, h)
        if (ow, oh, ox, oy) != (w, h, 0, 0):
            line += " %d %d %d %d" % (ow, oh, ox, oy)
        lines.append(line + (" rotated" if rotated else ""))
    return "\n".join(lines) + "\n"


def model_regions():
    out = []
    for name, x, y, w, h, ow, oh, ox, oy, rotated in REGIONS:
        pw, ph = (h, w) if rotated else (w, h)
        out.append({"name": name, "x": x, "y": y, "w": w, "h": h, "ow": ow, "oh": oh, "ox": ox, "oy": oy,
                    "rotated": rotated, "u": x / PAGE_W, "v": y / PAGE_H, "u2": (x + pw) / PAGE_W,
                    "v2": (y + ph) / PAGE_H})
    return out


def page_image():
    # One step per texel and channel: nearest sampling a texel off changes a channel by 2 at most.
    im = Image.new("RGBA", (PAGE_W, PAGE_H))
    im.putdata([(40 + x, 60 + y, 200 - x - y, 255) for y in range(PAGE_H) for x in range(PAGE_W)])
    return im


def ring_image():
    im = Image.new("RGBA", (RING["w"], RING["h"]), (0, 0, 0, 0))
    for y in range(RING["h"]):
        for x in range(RING["w"]):
            if x < 2 or x >= 10 or y < 2 or y >= 6:
                im.putpixel((x, y), (200, 40, 40, 255))
    return im


def ring_bits():
    return "".join("1" if (x < 2 or x >= 10 or y < 2 or y >= 6) else "0"
                   for y in range(RING["h"]) for x in range(RING["w"]))


def posed(p):
    d = json.loads(json.dumps(SKELETON))
    root = d["bones"][0]
    root["rotation"] = p["angle"]
    root["scaleX"], root["scaleY"] = abs(p["xs"]), abs(p["ys"])
    pose = {"x": p["x"], "y": p["y"], "flip_x": p["xs"] < 0, "flip_y": p["ys"] < 0, "y_down": True,
            "animation": 0, "loop": True, "time": p["time"]}
    return skeleton_model.pose(d, model_regions(), pose)["slots"]


def affine(world, page):
    """Coefficients taking an output pixel (x, y) to page pixels, for Pillow's AFFINE."""
    a = np.array([[x, y, 1.0] for x, y in world])
    bu = np.array([u for u, _ in page])
    bv = np.array([v for _, v in page])
    cu = np.linalg.lstsq(a, bu, rcond=None)[0]
    cv = np.linalg.lstsq(a, bv, rcond=None)[0]
    return tuple(cu) + tuple(cv)


def shapes(p):
    """(world polygon, page polygon, vertex colour) per drawn piece, in draw order."""
    out = []
    for slot in posed(p):
        kind = slot.get("type")
        if kind not in ("region", "mesh"):
            continue
        c = slot["colour"]
        colour = [math.trunc(c[k] * p["blend"][k] / 255 * 255) & 255 for k in range(3)]
        colour.append(math.trunc(c[3] * p["alpha"] * 255) & 255)
        v, uv = slot["vertices"], slot["uvs"]
        pts = [(v[k], v[k + 1]) for k in range(0, len(v), 2)]
        tex = [(uv[k] * PAGE_W, uv[k + 1] * PAGE_H) for k in range(0, len(uv), 2)]
        if kind == "region":
            out.append((pts, tex, colour))
        else:
            tris = SKELETON["skins"][0]["attachments"]["cape"]["cape"]["triangles"]
            for k in range(0, len(tris), 3):
                idx = tris[k:k + 3]
                out.append(([pts[i] for i in idx], [tex[i] for i in idx], colour))
    return out


def draw(canvas, edges, p, page):
    for world, tex, colour in shapes(p):
        data = affine(world[:3], tex[:3])
        piece = np.asarray(page.transform((W, H), Image.AFFINE, data, Image.NEAREST), dtype=np.float64)
        mask_im = Image.new("L", (W, H), 0)
        ImageDraw.Draw(mask_im).polygon(world, fill=255)
        mask = np.asarray(mask_im) > 0
        rgb = piece[:, :, :3] * np.array(colour[:3]) / 255.0
        a = piece[:, :, 3] * colour[3] / 255.0 / 255.0
        a = np.where(mask, a, 0.0)[:, :, None]
        canvas[:] = canvas * (1 - a) + rgb * a
        ImageDraw.Draw(edges).line(world + [world[0]], fill=255, width=5)


def check_frame(d):
    frame = np.asarray(Image.open(os.path.join(d, "frame.png")).convert("RGB"), dtype=np.int32)
    if frame.shape != (H, W, 3):
        print("frame size", frame.shape)
        return
    page = page_image()
    canvas = np.zeros((H, W, 3)) + np.array(BACKGROUND, dtype=np.float64)
    edges = Image.new("L", (W, H), 0)
    for p in (INSTANCE, TIMED):
        draw(canvas, edges, p, page)
    expected = np.rint(canvas).astype(np.int32)
    checked = np.asarray(edges) == 0
    checked[:, LINES_FROM:LINES_TO] = False
    diff = np.abs(frame - expected).max(axis=2)
    drawn = np.abs(expected - np.array(BACKGROUND)).max(axis=2) > 4
    bad = np.argwhere(checked & (diff > 2))
    if len(bad):
        y, x = bad[0]
        print("differs at %d pixels, first (%d, %d): %s, Pillow %s" % (len(bad), x, y, list(frame[y, x]),
                                                                        list(expected[y, x])))
    if (checked & drawn).sum() < 1500:
        print("too few drawn pixels compared:", (checked & drawn).sum())
    check_lines(frame)


def bounds_shapes(p):
    polys = [slot["vertices"] for slot in posed(p) if slot.get("type") == "boundingbox"]
    rings = [[(v[k], v[k + 1]) for k in range(0, len(v), 2)] for v in polys]
    xs = [x for r in rings for x, _ in r]
    ys = [y for r in rings for _, y in r]
    box = [(min(xs), min(ys)), (min(xs), max(ys)), (max(xs), max(ys)), (max(xs), min(ys))]
    return rings, box


def check_lines(frame):
    rings, box = bounds_shapes(BOUNDS)
    outlines = [LineString(r + [r[0]]) for r in rings + [box]]
    lit = [(x, y) for y in range(H) for x in range(LINES_FROM, LINES_TO)
           if frame[y, x, 0] > 200 and frame[y, x, 1] > 200 and frame[y, x, 2] < 80]
    if len(lit) < 60:
        print("too few line pixels:", len(lit))
    for x, y in lit:
        square = Polygon([(x, y), (x + 1, y), (x + 1, y + 1), (x, y + 1)])
        if min(o.distance(square) for o in outlines) > 1:
            print("line pixel (%d, %d) is off every outline" % (x, y))
            break
    # Every edge is drawn: a lit pixel near each point along it.
    for o in outlines:
        for k in range(1, 10):
            pt = o.interpolate(k / 10, normalized=True)
            if not any(abs(x + 0.5 - pt.x) <= 1.5 and abs(y + 0.5 - pt.y) <= 1.5 for x, y in lit):
                print("no line pixel near (%.1f, %.1f)" % (pt.x, pt.y))
                return


def instance_box(rings):
    xs = [x for r in rings for x, _ in r]
    ys = [y for r in rings for _, y in r]
    return [math.trunc(min(xs) + 0.5), math.trunc(min(ys) + 0.5), math.trunc(max(xs) + 0.5),
            math.trunc(max(ys) + 0.5)]


def rejected(box, x1, y1, x2, y2):
    l, t, r, b = box
    return r + 1 <= min(x1, x2) or l > max(x1, x2) or b + 1 <= min(y1, y2) or t > max(y1, y2)


def line(bounds, box, x1, y1, x2, y2):
    l, t, r, b = box
    if rejected(box, x1, y1, x2, y2):
        return False, True
    if x1 > x2:
        x1, y1, x2, y2 = x2, y2, x1, y1
    if l > x1 or r + 1 < x2:
        return False, False  # the runtime clips the segment to the box first; not modelled here
    if (y1 < t and y2 < t) or (y1 >= b + 1 and y2 >= b + 1):
        return False, True
    return bounds.meets(x1, y1, x2, y2)


def point_in_ellipse(e, x, y):
    def half(v):
        return int(v / 2)

    cx, cy, rx, ry = half(e[0] + e[2]), half(e[1] + e[3]), half(e[2] - e[0]), half(e[3] - e[1])
    if rx == 0 or ry == 0:
        return False
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1


def ellipse(bounds, box, pose, x1, y1, x2, y2):
    l, t, r, b = box
    if rejected(box, x1, y1, x2, y2):
        return False, True
    e = [round(x1), round(y1), round(x2), round(y2)]
    if e[0] == e[2] or e[1] == e[3]:
        return False, False  # tested as a rectangle; not asked
    cx, cy = (x1 + x2) / 2, (y1 + y2) / 2
    if not (l <= cx <= r or t <= cy <= b or any(point_in_ellipse(e, x, y) for x in (l, r) for y in (t, b))):
        return False, True
    return reference.ellipse(bounds, pose, *e)


def answers(d):
    queries = json.load(open(os.path.join(d, "queries.json")))
    for q in queries:
        pose = dict(INSTANCE)
        if q["kind"] == "meets_from_skeleton":
            pose["x"], pose["y"] = q["at"]
        rings, _ = bounds_shapes(pose)
        box = instance_box(rings)
        l, t, r, b = box
        bounds = reference.Bounds(rings)
        k, a = q["kind"], q.get("args", [])
        sure = True
        if k == "point":
            px, py = a
            hit = False
            if l <= px < r + 1 and t <= py < b + 1:
                hit, sure = bounds.covers(px, py)
            sure = sure and not any(abs(v - e) < 0.01 for v, e in ((px, l), (px, r + 1), (py, t), (py, b + 1)))
        elif k == "rectangle":
            x1, y1, x2, y2 = a
            hit = False
            if not (r + 1 <= min(x1, x2) or l > max(x1, x2) or b + 1 <= min(y1, y2) or t > max(y1, y2)):
                hit, sure = reference.rectangle(bounds, *a)
        elif k == "line":
            hit, sure = line(bounds, box, *a)
        elif k == "ellipse":
            hit, sure = ellipse(bounds, box, pose, *a)
        elif k in ("meets_from_skeleton", "meets_from_mask"):
            cx, cy = q["ring"]
            rbox = [cx - RING["xo"], cy - RING["yo"], cx - RING["xo"] + RING["w"] - 1, cy - RING["yo"] + RING["h"] - 1]
            hit = False
            if rbox[0] < r + 1 and l < rbox[2] + 1 and rbox[1] < b + 1 and t < rbox[3] + 1:
                m = dict(RING)
                m["bits"] = ring_bits()
                hit, sure = reference.mask(bounds, {"mask": m, "box": rbox,
                                                    "other": {"x": cx, "y": cy, "xs": 1, "ys": 1, "angle": 0}})
        else:
            raise SystemExit("unknown query " + k)
        print(int(hit), "sure" if sure else "unsure")


def main():
    cmd, d = sys.argv[1], sys.argv[2]
    if cmd == "make":
        page_image().save(os.path.join(d, "page.png"))
        ring_image().save(os.path.join(d, "ring.png"))
        json.dump(SKELETON, open(os.path.join(d, "hero.json"), "w"))
        open(os.path.join(d, "hero.atlas"), "w").write(atlas_text())
    elif cmd == "frame":
        check_frame(d)
    elif cmd == "answers":
        answers(d)


if __name__ == "__main__":
    main()
