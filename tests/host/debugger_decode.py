"""Reads debugger records from standard input, written from the record tables.

Arguments name the records in the order they were written: value, varlist,
instance, members, frames:FLAGS, callstack:FLAGS, globals:FLAGS, and the data
structure windows list, stack, queue, map, pq and grid. Prints one JSON list of
the decoded records flattened to one "path=value" line per field (paths as
record.field.index...), then "left=" and the number of bytes left over.
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debugger_protocol as P  # noqa: E402


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.at + size > len(self.data):
            raise ValueError("record runs past the end at %d" % self.at)
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += size
        return values[0] if len(values) == 1 else values

    def u32(self):
        return self.take("I")

    def i32(self):
        return self.take("i")

    def u64(self):
        return self.take("Q")

    def f32(self):
        return self.take("f")

    def f64(self):
        return self.take("d")

    def text(self):
        n = self.u32()
        if n < 1:
            raise ValueError("text length word 0 at %d" % (self.at - 4))
        raw = self.data[self.at:self.at + n]
        self.at += n
        if len(raw) != n or raw[-1] != 0:
            raise ValueError("text without its zero byte")
        return raw[:-1].decode("utf-8")


def value(r):
    kind_word = r.u32()
    kind = kind_word & 0x0FFFFFFF
    out = {"kind": kind_word}
    if kind in (0, 13):
        out["v"] = r.f64()
    elif kind == 1:
        out["v"] = r.text()
    elif kind in (2, 3, 6):
        out["v"] = r.u64()
    elif kind == 7:
        out["v"] = r.i32()
    elif kind == 10:
        out["v"] = r.u64()
    return out


def varlist(r):
    return [[r.i32(), value(r)] for _ in range(r.u32())]


def members(r):
    return [[r.text(), value(r)] for _ in range(r.u32())]


INSTANCE_FIELDS = (
    [("id", "u32"), ("object", "u32"), ("x", "f32"), ("y", "f32"), ("direction", "f32"), ("friction", "f32"),
     ("gravity", "f32"), ("gravity_direction", "f32"), ("hspeed", "f32"), ("vspeed", "f32"), ("speed", "f32"),
     ("xprevious", "f32"), ("yprevious", "f32"), ("sprite", "u32"), ("alpha", "f32"), ("angle", "f32"),
     ("blend", "u32"), ("image_index", "f32"), ("image_number", "u32"), ("image_speed", "f32"),
     ("xscale", "f32"), ("yscale", "f32")]
    + [("alarm%d" % k, "u32") for k in range(12)]
    + [("path", "u32"), ("path_position", "f32"), ("path_previous", "f32"), ("path_end", "u32"),
       ("path_scale", "f32"), ("path_speed", "f32"), ("path_orientation", "f32"), ("xstart", "f32"),
       ("ystart", "f32"), ("persistent", "u32"), ("depth", "f32"), ("visible", "u32"), ("mask", "i32"),
       ("solid", "u32"), ("bbox_top", "i32"), ("bbox_bottom", "i32"), ("bbox_left", "i32"), ("bbox_right", "i32"),
       ("sprite_width", "f32"), ("sprite_height", "f32"), ("sprite_xoffset", "f32"), ("sprite_yoffset", "f32")]
    + [("physics_active", "u32"), ("physics_fixed_rotation", "u32"), ("physics_angular_velocity", "f32"),
       ("physics_speed_x", "f32"), ("physics_speed_y", "f32"), ("physics_step_x", "f32"),
       ("physics_step_y", "f32"), ("physics_x", "f32"), ("physics_y", "f32"), ("physics_angle", "f32"),
       ("physics_bullet", "u32"), ("physics_mass_x", "f32"), ("physics_mass_y", "f32"),
       ("physics_dynamic", "u32"), ("physics_kinematic", "u32"), ("physics_inertia", "f32"),
       ("physics_mass", "f32"), ("physics_sleeping", "u32")]
    + [("timeline", "u32"), ("timeline_running", "u32"), ("timeline_speed", "f32"), ("timeline_position", "f32"),
       ("timeline_loop", "u32")])
assert len(INSTANCE_FIELDS) == 79


def instance(r):
    out = {name: getattr(r, kind)() for name, kind in INSTANCE_FIELDS}
    out["vars"] = varlist(r)
    return out


def frames(r, flags):
    if not flags & P.FLAG_CALL_FRAMES:
        marker = r.u32()
        assert marker == P.MISSING_MARKER, hex(marker)
        return "missing"
    out = {"arguments": [value(r) for _ in range(r.u32())], "frames": []}
    for _ in range(r.u32()):
        frame = {"code": r.u64(), "pos": r.u32(), "self": r.u32(), "other": r.u32()}
        frame["arguments"] = [value(r) for _ in range(r.u32())]
        frame["locals"] = varlist(r)
        out["frames"].append(frame)
    return out


def structure_counts(r):
    return dict(zip(["list", "stack", "map", "queue", "pq", "grid"], [r.u32() for _ in range(6)]))


def instance_list(r):
    return [[r.u32(), r.u32()] for _ in range(r.u32())]


def callstack(r, flags):
    out = {}
    code = r.u64()
    out["code"] = code
    if code != P.NO_CODE_ADDRESS:
        out["pos"] = r.u32()
        out["self"] = r.u32()
        out["other"] = r.u32()
        out["locals"] = varlist(r)
        out["self_record"] = instance(r) if r.u32() == 1 else None
        out["frames"] = frames(r, flags)
    out["globals"] = varlist(r)
    out["output"] = r.text()
    out["counts"] = structure_counts(r)
    out["instances"] = instance_list(r)
    if r.u32() == 1:
        out["draw"] = {"states": [r.u32() for _ in range(35)], "colour": r.u32(), "alpha": r.u32(), "mode3d": r.u32()}
    else:
        out["draw"] = None
    length = r.i32()
    out["surfaces"] = None
    if flags & P.FLAG_SURFACES:
        out["surfaces"] = {"textures": length}
        if length > 0:
            out["surfaces"]["application"] = r.i32()
            out["surfaces"]["ids"] = [r.u32() for _ in range(r.u32())]
    else:
        assert length == 0
    out["error"] = r.text()
    return out


def globals_block(r, flags):
    return {"globals": varlist(r), "counts": structure_counts(r), "instances": instance_list(r)}


def window(r, kind):
    first = r.u32()
    if first == P.MISSING_MARKER:
        return "missing"
    if kind == "grid":
        width, height, columns = first, r.u32(), r.u32()
        return {"width": width, "height": height,
                "columns": [[value(r) for _ in range(height)] for _ in range(columns)]}
    count = r.u32()
    out = {"size": first, "count": count}
    if kind == "map":
        out["items"] = [[value(r), value(r)] for _ in range(count)]
    elif kind == "pq":
        out["items"] = [[value(r), r.f64()] for _ in range(count)]
    else:
        out["items"] = [value(r) for _ in range(count)]
    return out


def code_ref(r):
    return {"index": r.i32(), "handle": r.u64()}


def state(r):
    out = {"tag": r.u32(), "size": r.u32(), "code": r.u32(), "format_a": r.u32(), "format_b": r.u32(),
           "platform": r.u32()}
    markers = []
    markers.append(r.u32())
    blocks = []
    for _ in range(r.u32()):
        block = {"index": r.i32(), "name": r.text()}
        n = r.u32()
        block["bytes"] = r.take("%ds" % n).hex() if n else ""
        r.take("%dx" % ((4 - n % 4) % 4)) if n % 4 else None
        blocks.append(block)
    out["blocks"] = blocks
    markers.append(r.u32())
    types = []
    for _ in range(r.u32()):
        t = {"index": r.i32(), "flags": r.u32(), "sprite": r.i32(), "mask": r.i32(), "depth": r.i32(),
             "parent": r.i32(), "name": r.text(), "events": []}
        for _ in range(11):
            handlers = []
            for _ in range(r.u32()):
                h = {"subtype": r.u32()}
                h.update(code_ref(r))
                h["name"] = r.text()
                handlers.append(h)
            t["events"].append(handlers)
        types.append(t)
    out["types"] = types
    markers.append(r.u32())
    scripts = []
    for _ in range(r.u32()):
        index = r.i32()
        s = {"index": index}
        if index >= 0:
            s["handle"] = r.u64()
        s["name"] = r.text()
        scripts.append(s)
    out["scripts"] = scripts
    markers.append(r.u32())
    names = {"builtins": [r.text() for _ in range(r.u32())]}
    names["variables"] = [r.text() for _ in range(r.u32())]
    names["globals"] = [[r.i32(), r.text()] for _ in range(r.u32())]
    names["instance"] = [[r.i32(), r.text()] for _ in range(r.u32())]
    lists = []
    for _ in range(r.u32()):
        code = r.text()
        lists.append({"code": code, "locals": [[r.i32(), r.text()] for _ in range(r.u32())]})
    names["locals"] = lists
    names["strings_handle"] = r.u64()
    names["strings"] = [r.text() for _ in range(r.u32())]
    out["names"] = names
    markers.append(r.u32())
    rooms = []
    for _ in range(r.u32()):
        room = {"name": r.text()}
        index = r.u32()
        if index == P.MISSING_MARKER:
            room["creation"] = "missing"
        else:
            room["creation"] = {"index": index, "handle": r.u64()}
        placed = []
        for _ in range(r.u32()):
            p = code_ref(r)
            p["source"] = r.text()
            p["id"] = r.u32()
            placed.append(p)
        room["instances"] = placed
        rooms.append(room)
    out["rooms"] = rooms
    markers.append(r.u32())
    timelines = []
    for _ in range(r.u32()):
        t = {"name": r.text(), "moments": []}
        for _ in range(r.u32()):
            m = {"step": r.u32()}
            m.update(code_ref(r))
            t["moments"].append(m)
        timelines.append(t)
    out["timelines"] = timelines
    out["markers"] = markers
    return out


def instances_reply(r):
    out = []
    for _ in range(r.u32()):
        item = {"id": r.u32()}
        item["record"] = instance(r) if r.u32() == 1 else None
        out.append(item)
    return out


def objects_reply(r):
    out = []
    for _ in range(r.u32()):
        item = {"ref": r.u64()}
        item["members"] = members(r) if r.u32() == 1 else None
        out.append(item)
    return out


def arrays_reply(r):
    out = []
    for _ in range(r.u32()):
        item = {"ref": r.u64(), "rows": r.u32(), "start": r.u32()}
        item["window"] = [[value(r) for _ in range(r.u32())] for _ in range(r.u32())]
        out.append(item)
    return out


def buffers_reply(r):
    out = []
    for _ in range(r.u32()):
        item = {"id": r.i32()}
        size = r.u32()
        if size == P.MISSING_MARKER:
            item["missing"] = True
        else:
            item.update({"size": size, "kind": r.u32(), "alignment": r.u32(), "position": r.u32(),
                         "offset": r.u32()})
            n = r.u32()
            item["bytes"] = r.take("%ds" % n).hex() if n else ""
        out.append(item)
    return out


def images_reply(r):
    out = []
    for _ in range(r.u32()):
        slot = r.u32()
        if slot == P.IMAGE_FAILURE:
            out.append("failure")
            continue
        item = {"slot": struct.unpack("<i", struct.pack("<I", slot))[0], "surface": r.i32(), "width": r.u32(),
                "height": r.u32()}
        n = r.u32()
        item["bytes"] = n
        item["pixels"] = r.take("%ds" % n).hex() if n else ""
        out.append(item)
    return out


STRUCTURE_KINDS = ["list", "map", "stack", "queue", "pq", "grid"]


def structures_reply(r):
    out = []
    for _ in range(r.u32()):
        item = {"kind": r.u32(), "id": r.u32(), "start": r.u32()}
        if item["kind"] < len(STRUCTURE_KINDS):
            item["window"] = window(r, STRUCTURE_KINDS[item["kind"]])
        out.append(item)
    return out


REPLIES = {"instances": instances_reply, "objects": objects_reply, "arrays": arrays_reply,
           "buffers": buffers_reply, "images": images_reply, "structures": structures_reply}


def main():
    r = Reader(sys.stdin.buffer.read())
    records = []
    for name in sys.argv[1:]:
        kind, _, flags = name.partition(":")
        flags = int(flags) if flags else 0
        if kind == "value":
            records.append(value(r))
        elif kind == "varlist":
            records.append(varlist(r))
        elif kind == "members":
            records.append(members(r))
        elif kind == "instance":
            records.append(instance(r))
        elif kind == "frames":
            records.append(frames(r, flags))
        elif kind == "callstack":
            records.append(callstack(r, flags))
        elif kind == "globals":
            records.append(globals_block(r, flags))
        elif kind in REPLIES:
            records.append(REPLIES[kind](r))
        elif kind == "state":
            records.append(state(r))
        elif kind in ("list", "stack", "queue", "map", "pq", "grid"):
            records.append(window(r, kind))
        else:
            raise SystemExit("unknown record " + name)
    lines = []
    flatten(records, "", lines)
    lines.append("left=%d" % (len(r.data) - r.at))
    print("\n".join(lines))


def flatten(item, path, lines):
    if isinstance(item, dict):
        for key in sorted(item):
            flatten(item[key], path + "." + key if path else key, lines)
    elif isinstance(item, list):
        lines.append("%s#=%d" % (path, len(item)))
        for k, element in enumerate(item):
            flatten(element, "%s.%d" % (path, k) if path else str(k), lines)
    else:
        lines.append("%s=%s" % (path, json.dumps(item)))


if __name__ == "__main__":
    main()
