#!/usr/bin/env python3
"""Reference poses of one skeleton for the skeleton-state tests, through the
numpy model of tests/data/skeleton_model.py.

  skeleton_pose_reference.py   (cases as JSON on standard input)

Prints {"skeleton": TEXT, "atlas": TEXT, "bones": [[[world x, world y,
world rotation, world scale x, world scale y] per bone] per case]}. A case
holds the skeleton's x, y, flips, the root's scales and rotation, the index
and time of the animation on track 0 and, optionally, a second animation
mixed in over "mix" seconds and advanced "mix_time" seconds further. Poses are
made with the y-down setting on, as drawing makes them.
"""
import copy
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data"))
import skeleton_model  # noqa: E402


def bone(name, parent, x, y, rotation, sx, sy):
    b = {"name": name, "length": 10.0, "x": x, "y": y, "rotation": rotation, "scaleX": sx, "scaleY": sy}
    if parent:
        b["parent"] = parent
    return b


SKELETON = {
    "bones": [bone("root", None, 0.0, 0.0, 0.0, 1.0, 1.0), bone("body", "root", 5.0, 10.0, 30.0, 1.25, 0.75),
              bone("arm", "body", 20.0, -3.0, -45.0, 1.0, 1.0), bone("head", "body", 0.0, 25.0, 10.0, 1.0, 1.0)],
    "slots": [],
    "skins": [{"name": "default", "attachments": {}}],
    "animations": [
        {"name": "walk", "slots": {},
         "bones": {"body": {"rotate": [{"time": 0.0, "angle": 0.0}, {"time": 0.5, "angle": 40.0},
                                       {"time": 1.0, "angle": 0.0}]},
                   "arm": {"translate": [{"time": 0.0, "x": 0.0, "y": 0.0}, {"time": 1.0, "x": 10.0, "y": 5.0}]}}},
        {"name": "run", "slots": {},
         "bones": {"arm": {"rotate": [{"time": 0.0, "angle": 0.0}, {"time": 0.4, "angle": -90.0}]},
                   "body": {"scale": [{"time": 0.0, "x": 1.0, "y": 1.0}, {"time": 0.4, "x": 1.5, "y": 0.5}]}}},
    ],
}
ATLAS = "page pose.png 16 16\nregion dot 0 0 4 4\n"


def main():
    cases = json.load(sys.stdin)
    out = []
    for c in cases:
        data = copy.deepcopy(SKELETON)
        root = data["bones"][0]
        root["scaleX"], root["scaleY"], root["rotation"] = c["sx"], c["sy"], c["angle"]
        p = {"x": c["x"], "y": c["y"], "flip_x": c["flip_x"], "flip_y": c["flip_y"], "y_down": True,
             "animation": c["animation"], "loop": True, "time": c["time"]}
        if "mix" in c:
            p.update({"mix_animation": c["mix_animation"], "mix_loop": True, "mix": c["mix"],
                      "mix_time": c["mix_time"]})
        out.append(skeleton_model.pose(data, [], p)["bones"])
    json.dump({"skeleton": json.dumps(SKELETON), "atlas": ATLAS, "bones": out}, sys.stdout)


if __name__ == "__main__":
    main()
