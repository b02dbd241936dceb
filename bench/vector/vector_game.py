#!/usr/bin/env python3
"""Writes a game text that draws N vector sprites a frame, all of one kind:
gradient-filled or solid-filled shapes of the same outline (each with a line),
so the two runs differ only in the fill. Usage: vector_game.py KIND N OUT"""
import sys

kind, count, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
SCALE = float(sys.argv[4]) if len(sys.argv) > 4 else 0.5
fill = ("fill gradient 0 0.0125 0 -1 0 0.0125 0 0 255 0 0 255 255 0 0 255 255"
        if kind == "gradient" else "fill solid 200 60 30 255")
lines = [
    "general", "    version 15", f'    name "vector-{kind}"', "    window 640 480", "    room_order 0", "end",
    "sprite vec", "    origin 8 4", "    layout extended 1",
    "    vshape 1 0 0 160 40", "    subshape", "    " + fill, "    line_colour 0 0 0 255",
    "    polygon 0 0 0 0 160 0 160 40 0 40",
    "    vframe 0 0 160 40", "    place 0 1 0 1 0 0 0 1 0",
    "end",
    "code painter_draw",
]
for i in range(count):
    # draw_sprite_full(sprite, frame, x, y, xscale, yscale, angle, colour, alpha), pushed last first
    args = [0, 0, (i * 37) % 560, (i * 53) % 440, SCALE, SCALE, (i * 7) % 360, 0xFFFFFF, 1]
    for a in reversed(args):
        lines += [f"    push.d {a}", "    conv.d.v"]
    lines += ["    call.i draw_sprite_full(9)", "    popz.v"]
lines += ["    exit.i", "end", "object painter", "    event 8 0 painter_draw", "end",
          "room r0", "    size 640 480", "    colour 0x604020", "    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0", "end",
          "nodebug"]
open(out, "w").write("\n".join(lines) + "\n")
