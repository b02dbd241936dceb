#!/usr/bin/python3
"""Draws the demo's images into demo/images/ (run again after changing a colour or a size).

Hard edges only (every pixel fully opaque or fully clear), so a frame drawn
from them can be compared with one Pillow composes from the same files.
"""
import os

from PIL import Image, ImageDraw

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "images")


def save(name, image):
    image.save(os.path.join(HERE, name + ".png"))


def main():
    os.makedirs(HERE, exist_ok=True)

    # A 32 x 32 tile of two greens in 16-pixel squares.
    grass = Image.new("RGBA", (32, 32), (40, 120, 60, 255))
    d = ImageDraw.Draw(grass)
    d.rectangle((16, 0, 31, 15), fill=(52, 140, 72, 255))
    d.rectangle((0, 16, 15, 31), fill=(52, 140, 72, 255))
    save("grass", grass)

    # The player: a blue square with a light centre.
    player = Image.new("RGBA", (16, 16), (40, 80, 220, 255))
    ImageDraw.Draw(player).rectangle((4, 4, 11, 11), fill=(170, 200, 255, 255))
    save("player", player)

    # A blob: a red disc.
    blob = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    ImageDraw.Draw(blob).ellipse((0, 0, 15, 15), fill=(220, 60, 60, 255))
    save("blob", blob)

    # A coin: a yellow disc.
    coin = Image.new("RGBA", (8, 8), (0, 0, 0, 0))
    ImageDraw.Draw(coin).ellipse((0, 0, 7, 7), fill=(250, 210, 40, 255))
    save("coin", coin)

    # The door: brown with a dark frame.
    door = Image.new("RGBA", (16, 24), (70, 40, 20, 255))
    ImageDraw.Draw(door).rectangle((2, 2, 13, 23), fill=(140, 90, 40, 255))
    save("door", door)


main()
