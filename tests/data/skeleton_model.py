#!/usr/bin/env python3
"""Reference poses of skeletons in numpy, written from docs/skeleton-format.md
(world transform, attachments in the world, keyframe interpolation and the
crossfade), sharing no code with the runtime.

  skeleton_model.py SEED COUNT

Prints one JSON document: a list of COUNT cases, each
  {"skeleton": TEXT, "atlas": TEXT, "pose": {...}, "expect": {...}}
where pose says how to pose it (position, flips, y-down, the animation on
track 0 with its loop flag and time, and optionally a second animation set
with a mix and advanced further) and expect holds every bone's world x, y,
rotation and scales, and per slot its attachment's name, world vertices,
texture coordinates and colour.
"""
import json
import math
import sys

import numpy as np

f32 = np.float32
PAGE_W, PAGE_H = 256, 128


def r32(v):
    return float(f32(v))


def fold(d):
    return d - 360.0 * math.floor((d + 180.0) / 360.0)


def sample(keys, t, rotate):
    """keys: list of (time, values...)."""
    if t <= keys[0][0] or len(keys) == 1:
        return list(keys[0][1:])
    if t >= keys[-1][0]:
        return list(keys[-1][1:])
    i = max(k for k in range(len(keys)) if keys[k][0] <= t)
    a, b = keys[i], keys[i + 1]
    span = b[0] - a[0]
    p = (t - a[0]) / span if span > 0 else 0.0
    if rotate:
        return [a[1] + fold(b[1] - a[1]) * p]
    return [a[j] + (b[j] - a[j]) * p for j in range(1, len(a))]


def attachment_key(keys, t):
    """The last key at or before t, None before the first."""
    last = None
    for k in keys:
        if k["time"] <= t:
            last = k
    return last


class Model:
    def __init__(self, rng):
        self.rng = rng

    def uniform(self, lo, hi):
        return r32(self.rng.uniform(lo, hi))

    def scale(self):
        return r32(self.rng.uniform(0.5, 1.5) * self.rng.choice([-1, 1]))

    def make(self):
        rng = self.rng
        n = int(rng.integers(1, 31))
        bones = []
        for i in range(n):
            b = {"name": "b%d" % i, "length": self.uniform(0, 40), "x": self.uniform(-50, 50),
                 "y": self.uniform(-50, 50), "rotation": self.uniform(-180, 180),
                 "scaleX": self.scale(), "scaleY": self.scale()}
            if i:
                b["parent"] = "b%d" % int(rng.integers(0, i))
            bones.append(b)
        # Atlas: regions in a grid of 32 x 32 cells, some trimmed, some rotated.
        regions = []
        atlas = "page page.png %d %d\n" % (PAGE_W, PAGE_H)
        for k in range(8):
            cx, cy = (k % 8) * 32, 0 if k < 8 else 32
            w, h = int(rng.integers(4, 30)), int(rng.integers(4, 30))
            rotated = bool(rng.integers(0, 2))
            trimmed = bool(rng.integers(0, 2))
            reg = {"name": "r%d" % k, "x": cx, "y": cy + int(rng.integers(0, 64)), "w": w, "h": h,
                   "ow": w, "oh": h, "ox": 0, "oy": 0, "rotated": rotated}
            line = "region r%d %d %d %d %d" % (k, reg["x"], reg["y"], w, h)
            if trimmed:
                reg["ow"], reg["oh"] = w + int(rng.integers(0, 10)), h + int(rng.integers(0, 10))
                reg["ox"], reg["oy"] = int(rng.integers(0, reg["ow"] - w + 1)), int(rng.integers(0, reg["oh"] - h + 1))
                line += " %d %d %d %d" % (reg["ow"], reg["oh"], reg["ox"], reg["oy"])
            if rotated:
                line += " rotated"
            pw, ph = (h, w) if rotated else (w, h)
            reg["u"], reg["v"] = r32(reg["x"] / PAGE_W), r32(reg["y"] / PAGE_H)
            reg["u2"], reg["v2"] = r32((reg["x"] + pw) / PAGE_W), r32((reg["y"] + ph) / PAGE_H)
            regions.append(reg)
            atlas += line + "\n"
        slots, skin = [], {}
        for s in range(int(rng.integers(1, 9))):
            name = "s%d" % s
            bone = int(rng.integers(0, n))
            attachments = {}
            for a in range(2):
                attachments["a%d" % a] = self.attachment(n, regions)
            slots.append({"name": name, "bone": "b%d" % bone, "color": self.colour(), "attachment": "a0"})
            skin[name] = attachments
        animations = [self.animation("anim%d" % i, n, slots) for i in range(2)]
        data = {"bones": bones, "slots": slots, "skins": [{"name": "default", "attachments": skin}],
                "animations": animations}
        return data, atlas, regions

    def colour(self):
        return "".join("%02x" % int(self.rng.integers(0, 256)) for _ in range(4))

    def attachment(self, n, regions):
        rng = self.rng
        kind = ["region", "mesh", "skinnedmesh", "boundingbox"][int(rng.integers(0, 4))]
        reg = regions[int(rng.integers(0, len(regions)))]
        if kind == "region":
            return {"type": kind, "path": reg["name"], "x": self.uniform(-20, 20), "y": self.uniform(-20, 20),
                    "rotation": self.uniform(-180, 180), "scaleX": self.scale(), "scaleY": self.scale(),
                    "width": self.uniform(5, 60), "height": self.uniform(5, 60)}
        count = int(rng.integers(3, 8))
        if kind == "boundingbox":
            return {"type": kind, "vertices": [self.uniform(-30, 30) for _ in range(2 * count)]}
        uvs = [self.uniform(0, 1) for _ in range(2 * count)]
        triangles = [int(rng.integers(0, count)) for _ in range(3 * int(rng.integers(1, 4)))]
        if kind == "mesh":
            return {"type": kind, "path": reg["name"], "uvs": uvs, "triangles": triangles,
                    "vertices": [self.uniform(-30, 30) for _ in range(2 * count)]}
        vertices = []
        for _ in range(count):
            vertices.append([[int(rng.integers(0, n)), self.uniform(-30, 30), self.uniform(-30, 30),
                              self.uniform(0, 1)] for _ in range(int(rng.integers(1, 4)))])
        return {"type": kind, "path": reg["name"], "uvs": uvs, "triangles": triangles, "vertices": vertices}

    def times(self):
        count = int(self.rng.integers(1, 5))
        return sorted(self.uniform(0, 2) for _ in range(count))

    def animation(self, name, n, slots):
        rng = self.rng
        bones = {}
        for i in rng.choice(n, size=int(rng.integers(0, n + 1)), replace=False):
            timelines = {}
            if rng.integers(0, 2):
                timelines["rotate"] = [{"time": t, "angle": self.uniform(-360, 360)} for t in self.times()]
            if rng.integers(0, 2):
                timelines["translate"] = [{"time": t, "x": self.uniform(-30, 30), "y": self.uniform(-30, 30)}
                                          for t in self.times()]
            if rng.integers(0, 2):
                timelines["scale"] = [{"time": t, "x": self.scale(), "y": self.scale()} for t in self.times()]
            if timelines:
                bones["b%d" % i] = timelines
        slot_timelines = {}
        for s in slots:
            timelines = {}
            if rng.integers(0, 2):
                timelines["color"] = [{"time": t, "color": self.colour()} for t in self.times()]
            if rng.integers(0, 2):
                timelines["attachment"] = [{"time": t, "name": ["a0", "a1", None][int(rng.integers(0, 3))]}
                                           for t in self.times()]
            if timelines:
                slot_timelines[s["name"]] = timelines
        return {"name": name, "bones": bones, "slots": slot_timelines}


def duration(animation):
    d = 0.0
    for timelines in list(animation["bones"].values()) + list(animation["slots"].values()):
        for keys in timelines.values():
            d = max(d, max(k["time"] for k in keys))
    return d


def anim_time(time, dur, loop):
    if dur <= 0:
        return 0.0
    if loop:
        return float(np.fmod(f32(time), f32(dur)))
    return min(time, dur)


def colour_of(text):
    return [int(text[2 * k:2 * k + 2], 16) / 255.0 for k in range(4)]


def bone_values(animation, t):
    """{(bone, property): values} of an animation at t (offsets / factors)."""
    out = {}
    for bone, timelines in animation["bones"].items():
        for prop, keys in timelines.items():
            if prop == "rotate":
                out[(bone, prop)] = sample([(k["time"], k["angle"]) for k in keys], t, True)
            else:
                out[(bone, prop)] = sample([(k["time"], k["x"], k["y"]) for k in keys], t, False)
    return out


def slot_values(animation, t):
    colours, attachments = {}, {}
    for slot, timelines in animation["slots"].items():
        if "color" in timelines:
            colours[slot] = sample([(k["time"], *colour_of(k["color"])) for k in timelines["color"]], t, False)
        if "attachment" in timelines:
            key = attachment_key(timelines["attachment"], t)
            if key is not None:
                attachments[slot] = key["name"]
    return colours, attachments


IDENTITY = {"rotate": [0.0], "translate": [0.0, 0.0], "scale": [1.0, 1.0]}


def pose(data, regions, p):
    bones = {b["name"]: dict(b) for b in data["bones"]}
    setup = {b["name"]: b for b in data["bones"]}
    for b in bones.values():
        b.setdefault("scaleX", 1.0)
        b.setdefault("scaleY", 1.0)
    slots = {s["name"]: {"colour": colour_of(s["color"]), "attachment": s["attachment"]} for s in data["slots"]}
    anims = data["animations"]

    def set_bone(name, prop, v):
        b, s = bones[name], setup[name]
        if prop == "rotate":
            b["rotation"] = s["rotation"] + v[0]
        elif prop == "translate":
            b["x"], b["y"] = s["x"] + v[0], s["y"] + v[1]
        else:
            b["scaleX"], b["scaleY"] = s["scaleX"] * v[0], s["scaleY"] * v[1]

    a = anims[p["animation"]]
    if "mix_animation" not in p:
        t = anim_time(p["time"], duration(a), p["loop"])
        for (name, prop), v in bone_values(a, t).items():
            set_bone(name, prop, v)
        colours, attachments = slot_values(a, t)
    else:
        b = anims[p["mix_animation"]]
        from_t = anim_time(float(f32(p["time"]) + f32(p["mix_time"])), duration(a), p["loop"])
        to_t = anim_time(p["mix_time"], duration(b), p["mix_loop"])
        alpha = min(1.0, p["mix_time"] / p["mix"])
        fv, tv = bone_values(a, from_t), bone_values(b, to_t)
        for key in set(fv) | set(tv):
            f = fv.get(key, IDENTITY[key[1]])
            g = tv.get(key, IDENTITY[key[1]])
            if key[1] == "rotate":
                v = [f[0] + fold(g[0] - f[0]) * alpha]
            else:
                v = [f[j] + (g[j] - f[j]) * alpha for j in range(2)]
            set_bone(key[0], key[1], v)
        fc, fa = slot_values(a, from_t)
        tc, ta = slot_values(b, to_t)
        colours = {}
        for slot in set(fc) | set(tc):
            f = fc.get(slot, slots[slot]["colour"])
            g = tc.get(slot, slots[slot]["colour"])
            colours[slot] = [f[k] + (g[k] - f[k]) * alpha for k in range(4)]
        # Once the mix time reaches the mix the old entry is gone: only the new one's keys count.
        attachments = dict(fa) if p["mix_time"] < p["mix"] else {}
        attachments.update(ta)
    for slot, c in colours.items():
        slots[slot]["colour"] = c
    for slot, name in attachments.items():
        slots[slot]["attachment"] = name

    # World transform.
    fx = -1.0 if p["flip_x"] else 1.0
    fy = -1.0 if p["flip_y"] != p["y_down"] else 1.0
    world = {}
    for b in data["bones"]:
        v = bones[b["name"]]
        r = math.radians(v["rotation"])
        la, lb = math.cos(r) * v["scaleX"], -math.sin(r) * v["scaleY"]
        lc, ld = math.sin(r) * v["scaleX"], math.cos(r) * v["scaleY"]
        if "parent" in b:
            pa, pb, pc, pd, px, py = world[b["parent"]]
            world[b["name"]] = (pa * la + pb * lc, pa * lb + pb * ld, pc * la + pd * lc, pc * lb + pd * ld,
                                pa * v["x"] + pb * v["y"] + px, pc * v["x"] + pd * v["y"] + py)
        else:
            world[b["name"]] = (fx * la, fx * lb, fy * lc, fy * ld, fx * v["x"] + p["x"], fy * v["y"] + p["y"])
    order = [b["name"] for b in data["bones"]]

    def through(name, lx, ly):
        a_, b_, c_, d_, wx, wy = world[name]
        return [a_ * lx + b_ * ly + wx, c_ * lx + d_ * ly + wy]

    region_of = {r["name"]: r for r in regions}
    skin = data["skins"][0]["attachments"]
    expect_slots = []
    for s in data["slots"]:
        name = slots[s["name"]]["attachment"]
        entry = {"attachment": name, "colour": slots[s["name"]]["colour"]}
        if name is not None:
            att = skin[s["name"]][name]
            kind = att["type"]
            if kind == "region":
                reg = region_of[att["path"]]
                rsx = att["width"] / reg["ow"] * att["scaleX"]
                rsy = att["height"] / reg["oh"] * att["scaleY"]
                left = -att["width"] / 2 * att["scaleX"] + reg["ox"] * rsx
                right = left + reg["w"] * rsx
                top = att["height"] / 2 * att["scaleY"] - reg["oy"] * rsy
                bottom = top - reg["h"] * rsy
                r = math.radians(att["rotation"])
                verts = []
                for px, py in [(left, bottom), (left, top), (right, top), (right, bottom)]:
                    ox = px * math.cos(r) - py * math.sin(r) + att["x"]
                    oy = px * math.sin(r) + py * math.cos(r) + att["y"]
                    verts += through(s["bone"], ox, oy)
                u, v, u2, v2 = reg["u"], reg["v"], reg["u2"], reg["v2"]
                uvs = [u, v, u2, v, u2, v2, u, v2] if reg["rotated"] else [u, v2, u, v, u2, v, u2, v2]
            elif kind in ("mesh", "boundingbox"):
                vs = att["vertices"]
                verts = []
                for k in range(0, len(vs), 2):
                    verts += through(s["bone"], vs[k], vs[k + 1])
                uvs = []
            else:
                verts = []
                for weights in att["vertices"]:
                    x = y = 0.0
                    for bone, lx, ly, w in weights:
                        wx, wy = through(order[bone], lx, ly)
                        x += wx * w
                        y += wy * w
                    verts += [x, y]
                uvs = []
            if kind in ("mesh", "skinnedmesh"):
                reg = region_of[att["path"]]
                du, dv = reg["u2"] - reg["u"], reg["v2"] - reg["v"]
                for k in range(0, len(att["uvs"]), 2):
                    s_, t_ = att["uvs"][k], att["uvs"][k + 1]
                    if reg["rotated"]:
                        uvs += [reg["u"] + (1 - t_) * du, reg["v"] + s_ * dv]
                    else:
                        uvs += [reg["u"] + s_ * du, reg["v"] + t_ * dv]
            entry["type"] = kind
            entry["vertices"] = verts
            entry["uvs"] = uvs
        expect_slots.append(entry)
    expect_bones = []
    for name in order:
        a_, b_, c_, d_, wx, wy = world[name]
        expect_bones.append([wx, wy, math.degrees(math.atan2(c_, a_)), math.hypot(a_, c_), math.hypot(b_, d_)])
    return {"bones": expect_bones, "slots": expect_slots}


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = np.random.default_rng(seed)
    model = Model(rng)
    cases = []
    for _ in range(count):
        data, atlas, regions = model.make()
        p = {"x": model.uniform(-100, 100), "y": model.uniform(-100, 100), "flip_x": bool(rng.integers(0, 2)),
             "flip_y": bool(rng.integers(0, 2)), "y_down": bool(rng.integers(0, 2)),
             "animation": int(rng.integers(0, 2)), "loop": bool(rng.integers(0, 2)), "time": model.uniform(0, 5)}
        if rng.integers(0, 2):
            p["mix_animation"] = 1 - p["animation"]
            p["mix_loop"] = bool(rng.integers(0, 2))
            p["mix"] = model.uniform(0.1, 1.0)
            p["mix_time"] = model.uniform(0, 1.2)
        cases.append({"skeleton": json.dumps(data), "atlas": atlas, "pose": p, "expect": pose(data, regions, p)})
    json.dump(cases, sys.stdout)


if __name__ == "__main__":
    main()
