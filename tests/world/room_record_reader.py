#!/usr/bin/env python3
"""Reads a saved room record (a buffer of alignment 1) field by field with the
struct module, following the record tables of the saved-game format, and prints
it as one "path=value" line per field (lists numbered from 0, reals in repr form). Instances carry the variable count and values (no named properties).
With --game the file is a whole saved game: the game values, the global
variables, every room slot (a presence flag, then a room record), the id map's
order (a count, then each entry's place among the saved instances, counted over
the rooms in slot order, active before suspended) and the virtual keys, in that
order.
Usage: room_record_reader.py [--game] FILE"""
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.at + size > len(self.data):
            raise ValueError("record ends at %d, %d bytes short" % (self.at, self.at + size - len(self.data)))
        value = struct.unpack_from(fmt, self.data, self.at)[0]
        self.at += size
        return value

    def s32(self):
        return self.take("<i")

    def u32(self):
        return self.take("<I")

    def f32(self):
        return self.take("<f")

    def flag(self):
        return self.s32() != 0

    def text(self):
        end = self.data.index(b"\0", self.at)
        value = self.data[self.at:end].decode("utf-8")
        self.at = end + 1
        return value

    def s16(self):
        return self.take("<h")

    def f64(self):
        return self.take("<d")

    def value(self):
        kind = self.s32()
        if kind == 0:
            return self.take("<d")
        if kind == 1:
            return self.text()
        if kind == 2:
            return [[self.value() for _ in range(self.s32())] for _ in range(self.s32())]
        return {"kind": kind}


def fields(r, layout):
    return {name: getattr(r, kind)() for name, kind in layout}


BACKGROUND = [("visible", "flag"), ("foreground", "flag"), ("backgroundIndex", "s32"), ("x", "f32"), ("y", "f32"),
              ("tileX", "flag"), ("tileY", "flag"), ("hspeed", "f32"), ("vspeed", "f32"), ("xScale", "f32"),
              ("yScale", "f32"), ("blend", "s32"), ("alpha", "f32")]
VIEW = [("visible", "flag"), ("viewX", "s32"), ("viewY", "s32"), ("viewWidth", "s32"), ("viewHeight", "s32"),
        ("portX", "s32"), ("portY", "s32"), ("portWidth", "s32"), ("portHeight", "s32"), ("angle", "f32"),
        ("hborder", "s32"), ("vborder", "s32"), ("hspeed", "s32"), ("vspeed", "s32"), ("followObject", "s32"),
        ("extraId", "s32")]
TILE = [("x", "f32"), ("y", "f32"), ("backgroundIndex", "s32"), ("sourceLeft", "s32"), ("sourceTop", "s32"),
        ("width", "s32"), ("height", "s32"), ("depth", "f32"), ("id", "s32"), ("xScale", "f32"), ("yScale", "f32"),
        ("blend", "s32"), ("alpha", "f32"), ("visible", "flag")]
INSTANCE = ([("id", "s32"), ("deactivated", "flag"), ("objectIndex", "s32"), ("spriteIndex", "s32")] +
            [(n, "f32") for n in ("imageIndex", "imageSpeed", "imageXScale", "imageYScale", "imageAngle",
                                  "imageAlpha")] +
            [("imageBlend", "u32"), ("maskIndex", "s32"), ("depth", "f32"), ("preciseCollision", "flag")] +
            [(n, "f32") for n in ("x", "y", "startX", "startY", "previousX", "previousY", "direction", "speed",
                                  "friction", "gravityDirection", "gravity", "hspeed", "vspeed")] +
            [(n, "s32") for n in ("bboxLeft", "bboxRight", "bboxTop", "bboxBottom")] +
            [(n, "flag") for n in ("visible", "solid", "persistent")] +
            [("alarm%d" % k, "s32") for k in range(12)] +
            [("destroyed", "flag"), ("pathIndex", "s32")] +
            [(n, "f32") for n in ("pathPosition", "pathPreviousPosition", "pathSpeed", "pathScale",
                                  "pathOrientation")] +
            [("pathEndAction", "s32"), ("pathOriginX", "f32"), ("pathOriginY", "f32"), ("timelineIndex", "s32")] +
            [(n, "f32") for n in ("timelinePreviousPosition", "timelinePosition", "timelineSpeed")] +
            [(n, "flag") for n in ("timelineRunning", "timelineLoop", "wasOutsideRoom")])


def instance(r):
    record = fields(r, INSTANCE)
    record["variables"] = [r.value() for _ in range(r.s32())]
    return record


def room(r):
    record = {"caption": r.text()}
    record.update(fields(r, [("width", "s32"), ("height", "s32"), ("speed", "s32"), ("persistent", "flag"),
                             ("colour", "u32"), ("showColour", "flag")]))
    record["creationCodeName"] = r.text()
    record["backgrounds"] = [fields(r, BACKGROUND) for _ in range(8)]
    record["viewsEnabled"] = r.flag()
    record["views"] = [fields(r, VIEW) for _ in range(8)]
    record["tiles"] = [fields(r, TILE) for _ in range(r.s32())]
    record["active"] = [instance(r) for _ in range(r.s32())]
    record["inactive"] = [instance(r) for _ in range(r.s32())]
    return record


GAME = [("version", "s32"), ("gameId", "s32"), ("roomIndex", "s32"), ("pendingCode", "s32"),
        ("transitionKind", "s32"), ("score", "s32"), ("showScore", "flag"), ("captionsSet", "flag"),
        ("scoreCaption", "text"), ("lives", "s32"), ("showLives", "flag"), ("livesCaption", "text"),
        ("health", "f64"), ("showHealth", "flag"), ("healthCaption", "text"), ("cursorSprite", "s32"),
        ("cursorFrame", "s32"), ("automaticDrawing", "flag")]
KEY = ([("flags", "s16"), ("slotIndex", "s16")] +
       [(n, "s32") for n in ("left", "top", "right", "bottom", "width", "height", "value1", "value2", "keyCode",
                             "mouseButton")])


def game(r):
    record = {"game": fields(r, GAME)}
    record["globals"] = [r.value() for _ in range(r.s32())]
    record["globalIdFlags"] = [r.s32() for _ in range(r.s32())]
    count = r.s32()
    record["instanceCounter"] = r.s32()
    record["tileCounter"] = r.s32()
    record["rooms"] = [room(r) if r.flag() else {"absent": 1} for _ in range(count)]
    record["idMap"] = [r.s32() for _ in range(r.s32())]
    record["keysVersion"] = r.s32()
    record["keys"] = [fields(r, KEY) for _ in range(r.s32())]
    return record


def main():
    whole = sys.argv[1] == "--game"
    with open(sys.argv[-1], "rb") as f:
        data = f.read()
    r = Reader(data)
    record = game(r) if whole else room(r)
    record["unread"] = len(data) - r.at
    for path, value in flatten("", record):
        print("%s=%s" % (path, value))


def flatten(prefix, item):
    if isinstance(item, dict):
        for key in sorted(item):
            yield from flatten(prefix + ("." if prefix else "") + key, item[key])
    elif isinstance(item, list):
        yield prefix + ".count", len(item)
        for k, element in enumerate(item):
            yield from flatten("%s.%d" % (prefix, k), element)
    elif isinstance(item, bool):
        yield prefix, int(item)
    else:
        yield prefix, repr(item) if isinstance(item, float) else item


if __name__ == "__main__":
    main()
