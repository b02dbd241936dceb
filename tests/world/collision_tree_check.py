#!/usr/bin/env python3
"""Files of the collision-tree differential games, and what their skeletal queries should answer.

  collision_tree_check.py make DIR      writes box.png (a 16 x 16 opaque square, Pillow), arm.json,
                                        arm.atlas and page.png (a skeleton whose bounding box rides
                                        on a swinging arm)
  collision_tree_check.py answers DIR   reads DIR/skeletal.json: {"instances": [[ID, X, Y], ...],
                                        "blocks": [{"frames": {ID: FRAME}, "queries": [[KIND, X1, Y1,
                                        X2, Y2], ...]}]}; prints one line per query: the id of the first
                                        instance (in the given order) whose posed bounding polygon the
                                        segment or rectangle meets, or -4, and "sure" or "unsure"

Poses come from tests/data/skeleton_model.py at the frame's time (frames / RATE seconds, the
animation looping), shapes and tests from shapely. Kept in step with
tests/world/collision_tree_played_test.cpp.
"""
import json
import os
import sys

from PIL import Image
from shapely.geometry import LineString, box as shapely_box

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "data"))
import skeleton_model  # noqa: E402
import skeleton_collision_reference as reference  # noqa: E402

RATE = 30
# A 48 x 8 bar on an arm that swings half a turn a second, and a square on the root.
SKELETON = {
    "bones": [
        {"name": "root", "x": 0, "y": 0, "rotation": 0},
        {"name": "arm", "parent": "root", "x": 0, "y": 0, "rotation": 0},
    ],
    "slots": [
        {"name": "bar", "bone": "arm", "color": "ffffffff", "attachment": "bar"},
        {"name": "core", "bone": "root", "color": "ffffffff", "attachment": "core"},
    ],
    "skins": [{"name": "default", "attachments": {
        "bar": {"bar": {"type": "boundingbox", "vertices": [6, -4, 48, -4, 48, 4, 6, 4]}},
        "core": {"core": {"type": "boundingbox", "vertices": [-5, -5, 5, -5, 5, 5, -5, 5]}},
    }}],
    "animations": [{"name": "swing", "bones": {"arm": {"rotate": [{"time": 0, "angle": 0},
                                                                  {"time": 1, "angle": 180}]}},
                    "slots": {}}],
}


def make(d):
    Image.new("RGBA", (16, 16), (200, 60, 60, 255)).save(os.path.join(d, "box.png"))
    Image.new("RGBA", (16, 16), (255, 255, 255, 255)).save(os.path.join(d, "page.png"))
    with open(os.path.join(d, "arm.json"), "w") as f:
        json.dump(SKELETON, f)
    with open(os.path.join(d, "arm.atlas"), "w") as f:
        f.write("page page.png 16 16\n")


def polygons(x, y, frame):
    pose = {"x": x, "y": y, "flip_x": False, "flip_y": False, "y_down": True, "animation": 0, "loop": True,
            "time": frame / RATE}
    out = []
    for slot in skeleton_model.pose(json.loads(json.dumps(SKELETON)), [], pose)["slots"]:
        if slot.get("type") == "boundingbox":
            v = slot["vertices"]
            out.append([(v[k], v[k + 1]) for k in range(0, len(v), 2)])
    return out


def meets(bounds, kind, x1, y1, x2, y2):
    if kind == "line":
        return bounds.meets(x1, y1, x2, y2)
    return reference.rectangle(bounds, x1, y1, x2, y2)


def clipped(kind, q, inner):
    """The query's segment (or rectangle's outline) cut to the inner box, as pieces."""
    x1, y1, x2, y2 = q
    sides = [(x1, y1, x2, y2)] if kind == "line" else [
        (x1, y1, x2, y2), (x1, y1, x2, y1), (x2, y1, x2, y2), (x2, y2, x1, y2), (x1, y2, x1, y1)]
    pieces = []
    for a, b, c, e in sides:
        seg = LineString([(a, b), (c, e)]) if (a, b) != (c, e) else None
        if seg is None:
            continue
        part = seg.intersection(inner)
        for geom in getattr(part, "geoms", [part]):
            if geom.geom_type == "LineString" and not geom.is_empty:
                (pa, pb), (pc, pe) = geom.coords[0], geom.coords[-1]
                pieces.append((pa, pb, pc, pe))
    return pieces


def answer_one(bounds, kind, q):
    """Whether the shape meets the polygons, and whether that is sure: a hit only
    near the edge of the polygons' box (where the instance's whole-pixel box may
    cut it off) is not."""
    hit, sure = meets(bounds, kind, *q)
    if not hit:
        return False, sure
    minx, miny, maxx, maxy = bounds.box
    inner = shapely_box(minx + 1.5, miny + 1.5, maxx - 1.5, maxy - 1.5)
    deep = any(bounds.meets(*piece)[0] for piece in clipped(kind, q, inner))
    return True, sure and deep


def answers(d):
    with open(os.path.join(d, "skeletal.json")) as f:
        doc = json.load(f)
    for block in doc["blocks"]:
        posed = [(i, reference.Bounds(polygons(x, y, block["frames"][str(i)]))) for i, x, y in doc["instances"]]
        for kind, x1, y1, x2, y2 in block["queries"]:
            found, sure = -4, True
            for i, bounds in posed:
                hit, firm = answer_one(bounds, kind, (x1, y1, x2, y2))
                sure = sure and firm
                if hit:
                    found = i
                    break
            print(found, "sure" if sure else "unsure")


def main():
    cmd, d = sys.argv[1], sys.argv[2]
    if cmd == "make":
        make(d)
    elif cmd == "answers":
        answers(d)
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    main()
