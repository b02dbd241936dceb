#!/usr/bin/python3
"""Composes the reference for the demo's last frame from the trace, with Pillow.

usage: reference.py TRACE.txt OUT.png

The frame is not taken from playform: the demo's own PNGs are pasted at the
positions of the trace's last step (minus view 0's camera position when the
room has views), over the grass tiled from the room's corner, and the score
is drawn with the TrueType file and size the demo's font is built from.
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(HERE, "..", "..", "demo", "images")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
FONT_SIZE = 12
WINDOW = (320, 240)
TEXT_AT = (6, 6)
COIN_VALUE = 10
# Objects drawn with a sprite of their own name; the others draw none.
SPRITES = {"player", "blob", "coin", "door"}


def read_trace(path):
    steps = []
    for line in open(path):
        w = line.split()
        if w:
            steps.append((int(w[0]), int(w[1]), w[2], w[3:]))
    return steps


def score(steps):
    # Every coin ever seen, less those still there at the last step of their room.
    seen, last_in_room = set(), {}
    for step, room, name, rest in steps:
        if name == "coin":
            seen.add(rest[0])
        last_in_room[room] = step
    left = {rest[0] for step, room, name, rest in steps if name == "coin" and step == last_in_room[room]}
    return COIN_VALUE * len(seen - left)


def main():
    steps = read_trace(sys.argv[1])
    last = steps[-1][0]
    final = [s for s in steps if s[0] == last]
    cx, cy = 0, 0
    for step, room, name, rest in final:
        if name == "camera":
            cx, cy = int(float(rest[0])), int(float(rest[1]))

    frame = Image.new("RGBA", WINDOW, (0, 0, 0, 255))
    grass = Image.open(os.path.join(IMAGES, "grass.png")).convert("RGBA")
    for y in range(-(cy % grass.height), WINDOW[1], grass.height):
        for x in range(-(cx % grass.width), WINDOW[0], grass.width):
            frame.paste(grass, (x, y), grass)
    for step, room, name, rest in final:
        if name in SPRITES:
            image = Image.open(os.path.join(IMAGES, name + ".png")).convert("RGBA")
            frame.paste(image, (int(float(rest[1])) - cx, int(float(rest[2])) - cy), image)

    font = ImageFont.truetype(FONT, FONT_SIZE)
    ImageDraw.Draw(frame).text(TEXT_AT, "Score: %d" % score(steps), font=font, fill=(0, 0, 0, 255))
    frame.save(sys.argv[2])


main()
