"""Pillow's picture of particles drawn as tinted, scaled, rotated shape images.

particle_reference.py SPEC OUT: SPEC holds one particle per line,
    shape-file width height angle red green blue alpha x y additive
on a first line `canvas W H`. The canvas starts opaque black; each shape image
(64 x 64 RGBA raw bytes) is resized, turned counter-clockwise by the angle,
tinted, and laid over the canvas with its centre at (x, y): alpha-composited,
or added with the image premultiplied by its alpha. OUT gets B, G, R, A bytes.
"""
import sys

from PIL import Image, ImageChops

lines = open(sys.argv[1]).read().split("\n")
_, width, height = lines[0].split()
canvas = Image.new("RGBA", (int(width), int(height)), (0, 0, 0, 255))
for line in lines[1:]:
    if not line.strip():
        continue
    f = line.split()
    shape = Image.frombytes("RGBA", (64, 64), open(f[0], "rb").read())
    w, h, angle = int(f[1]), int(f[2]), float(f[3])
    r, g, b, alpha = int(f[4]), int(f[5]), int(f[6]), int(f[7])
    x, y, additive = int(f[8]), int(f[9]), f[10] == "1"
    im = shape.resize((w, h), Image.NEAREST)
    im = ImageChops.multiply(im, Image.new("RGBA", im.size, (r, g, b, alpha)))
    im = im.rotate(angle, resample=Image.BILINEAR, expand=True)
    at = (x - im.size[0] // 2, y - im.size[1] // 2)
    if additive:
        rgb = Image.new("RGB", im.size)
        a = im.getchannel("A")
        rgb = ImageChops.multiply(im.convert("RGB"), Image.merge("RGB", (a, a, a)))
        layer = Image.new("RGB", canvas.size, (0, 0, 0))
        layer.paste(rgb, at)
        canvas = ImageChops.add(canvas.convert("RGB"), layer).convert("RGBA")
    else:
        layer = Image.new("RGBA", canvas.size, (0, 0, 0, 0))
        layer.paste(im, at)
        canvas = Image.alpha_composite(canvas, layer)
open(sys.argv[2], "wb").write(canvas.tobytes("raw", "BGRA"))
