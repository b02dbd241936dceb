"""Draws the outlines a physics debug-draw test expects, with Pillow.

Usage: debug_draw_reference.py SPEC OUT. SPEC lines: "canvas W H", then
"polygon X Y X Y ..." (filled), "outline X Y X Y ..." (closed), "ellipse X1 Y1
X2 Y2" (filled), "circle X1 Y1 X2 Y2" (outline), "line X1 Y1 X2 Y2" and
"point X Y". OUT gets W x H bytes: 255 where something is drawn, else 0.
"""
import sys

from PIL import Image, ImageDraw


def main():
    spec, out = sys.argv[1], sys.argv[2]
    image = None
    draw = None
    with open(spec) as lines:
        for line in lines:
            words = line.split()
            if not words:
                continue
            kind, numbers = words[0], [float(w) for w in words[1:]]
            if kind == "canvas":
                image = Image.new("L", (int(numbers[0]), int(numbers[1])), 0)
                draw = ImageDraw.Draw(image)
            elif kind == "polygon":
                draw.polygon(list(zip(numbers[0::2], numbers[1::2])), fill=255, outline=255)
            elif kind == "outline":
                points = list(zip(numbers[0::2], numbers[1::2]))
                draw.line(points + points[:1], fill=255, width=1)
            elif kind == "ellipse":
                draw.ellipse(numbers, fill=255, outline=255)
            elif kind == "circle":
                draw.ellipse(numbers, outline=255)
            elif kind == "line":
                draw.line(numbers, fill=255, width=1)
            elif kind == "point":
                draw.point((numbers[0], numbers[1]), fill=255)
    with open(out, "wb") as f:
        f.write(image.tobytes())


if __name__ == "__main__":
    main()
