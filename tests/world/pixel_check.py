#!/usr/bin/env python3
"""Checks pixels of a frame with Pillow.

  python3 pixel_check.py FRAME.png < expectations

Each input line is "X Y RRGGBB WHAT...": the pixel at (X, Y) should have that
colour, each channel within 2. Prints one line per pixel that differs; nothing
when all match.
"""
import sys

from PIL import Image


def main():
    image = Image.open(sys.argv[1]).convert("RGB")
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        x, y, colour = int(words[0]), int(words[1]), int(words[2], 16)
        want = ((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF)
        got = image.getpixel((x, y))
        if max(abs(a - b) for a, b in zip(got, want)) > 2:
            print(f"{' '.join(words[3:])} at ({x}, {y}) is {got}, not {want}")


main()
