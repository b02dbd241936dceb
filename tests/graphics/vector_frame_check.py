# Checks a frame drawn with vector sprites against shapely and numpy, written
# from the format's description. Reads a JSON scene on standard input:
#   {"frame": PNG, "background": [r, g, b], "scale": S, "draws": [...]}
# Each draw is one sprite frame placed as the runtime places it: "origin",
# "pos", "scale", "angle" (degrees, counter-clockwise on screen), the draw
# "colour" (0x00BBGGRR) and "alpha", and its "layers" in drawing order. A
# layer is {"points": shape-unit polygon, "matrix": [a, c, tx, b, d, ty],
# "clip": [polygons of masks, also placed], "fill": ...} with fill one of
#   {"solid": [r, g, b, a], "mult": [r, g, b, a], "add": [r, g, b, a]}
#   {"gradient": [[ratio, [r, g, b, a]], ...], "gmatrix": [...]}      (linear)
#   {"bitmap": PNG, "bmatrix": [...], "flags": F}                     (nearest texel)
# Pixels whose centre lies within 1 pixel of any layer's edge are not judged;
# "fringe": true also judges the band outside the edges against
# 1 - distance / "width". Prints one line per wrong pixel (at most 20).
import json
import math
import sys

import numpy as np
from PIL import Image
from shapely.geometry import Point, Polygon
from shapely.ops import unary_union

scene = json.load(sys.stdin)
frame = np.asarray(Image.open(scene['frame']).convert('RGB')).astype(np.int64)
h, w = frame.shape[:2]
S = scene['scale']
expected = np.zeros((h, w, 3), np.float64)
expected[:, :] = scene['background']
judged = np.ones((h, w), bool)
problems = []


def affine(m, x, y):
    a, c, tx, b, d, ty = m
    return a * x + c * y + tx, b * x + d * y + ty


def placer(draw):
    xo, yo = draw['origin']
    px, py = draw['pos']
    xs, ys = draw['scale']
    t = math.radians(draw['angle'])
    cs, sn = math.cos(t), math.sin(t)

    def place(x, y):
        x, y = (x - xo / S) * S * xs, (y - yo / S) * S * ys
        return x * cs + y * sn + px, -x * sn + y * cs + py
    return place


def ramp(stops, r):
    r = min(max(r, 0), 255)
    if r < stops[0][0]:
        return np.array(stops[0][1], np.int64)
    for i in range(1, len(stops)):
        r0, r1 = stops[i - 1][0], stops[i][0]
        if r1 >= r:
            d = 0 if r1 == r0 else ((r - r0) * 256) // (r1 - r0)
            c0, c1 = np.array(stops[i - 1][1], np.int64), np.array(stops[i][1], np.int64)
            return (c0 * (256 - d)) // 256 + (c1 * d) // 256
    return np.array(stops[-1][1], np.int64)


def solid(fill, draw):
    colour, alpha = draw['colour'], draw['alpha']
    set1 = [(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF, min(max(int(alpha * 255), 0), 255)]
    out = []
    for k in range(4):
        v = ((((fill['solid'][k] * set1[k]) >> 8) * fill['mult'][k]) >> 8) + fill['add'][k]
        out.append(min(max(v, 0), 255))
    # Blue, green, red, alpha to red, green, blue, alpha.
    return np.array([out[2], out[1], out[0], out[3]], np.float64)

images = {}


def colour_at(fill, draw, m, cx, cy):
    if 'solid' in fill:
        return solid(fill, draw)
    # The screen point back to shape units: undo the placement, then the layer matrix.
    xo, yo = draw['origin']
    xs, ys = draw['scale']
    t = math.radians(draw['angle'])
    ux, uy = cx - draw['pos'][0], cy - draw['pos'][1]
    ux, uy = ux * math.cos(t) - uy * math.sin(t), ux * math.sin(t) + uy * math.cos(t)
    ux, uy = ux / (S * xs) + xo / S, uy / (S * ys) + yo / S
    a, cc, tx, b, d, ty = m
    det = a * d - cc * b
    ux, uy = ux - tx, uy - ty
    sx, sy = (d * ux - cc * uy) / det, (-b * ux + a * uy) / det
    if 'gradient' in fill:
        gx, _ = affine(fill['gmatrix'], sx, sy)
        u = min(max((gx * 0.5 + 0.5) * 256 - 0.5, 0), 255)
        lo = int(math.floor(u))
        hi = min(lo + 1, 255)
        f = u - lo
        return ramp(fill['gradient'], lo) * (1 - f) + ramp(fill['gradient'], hi) * f
    if fill['bitmap'] not in images:
        images[fill['bitmap']] = np.asarray(Image.open(fill['bitmap']).convert('RGBA')).astype(np.float64)
    image = images[fill['bitmap']]
    bh, bw = image.shape[:2]
    tu, tv = affine(fill['bmatrix'], sx, sy)
    i, j = int(math.floor(tu)), int(math.floor(tv))
    if fill['flags'] in (0, 2):
        i, j = i % bw, j % bh
    else:
        i, j = min(max(i, 0), bw - 1), min(max(j, 0), bh - 1)
    return image[j, i]


for draw in scene['draws']:
    place = placer(draw)
    for layer in draw['layers']:
        m = layer.get('matrix', [1, 0, 0, 0, 1, 0])
        shape = Polygon([place(*affine(m, *p)) for p in layer['points']])
        region = shape
        for clip in layer.get('clip', []):
            region = region.intersection(Polygon([place(*p) for p in clip]))
        edges = unary_union([shape.exterior] + [Polygon([place(*p) for p in c]).exterior for c in layer.get('clip', [])])
        fill = layer['fill']
        corners = [Point(q) for q in shape.exterior.coords]
        x0, y0, x1, y1 = shape.bounds
        for y in range(max(int(y0) - 2, 0), min(int(y1) + 3, h)):
            for x in range(max(int(x0) - 2, 0), min(int(x1) + 3, w)):
                cx, cy = x + 0.5, y + 0.5
                p = Point(cx, cy)
                near = edges.distance(p)
                inside = region.contains(p)
                band = False
                if near <= 1.0:
                    band = (scene.get('fringe') and not layer.get('clip') and not shape.contains(p) and
                            min(q.distance(p) for q in corners) > 3)
                    if not band:
                        judged[y, x] = False
                        continue
                elif not inside:
                    continue
                c = colour_at(fill, draw, m, cx, cy)
                a = c[3] / 255.0
                if band:
                    a *= max(0.0, 1.0 - shape.distance(p) / scene['width'])
                expected[y, x] = c[:3] * a + expected[y, x] * (1 - a)

tolerance = scene.get('tolerance', 3)
for y in range(h):
    for x in range(w):
        if not judged[y, x]:
            continue
        if np.max(np.abs(frame[y, x] - expected[y, x])) > tolerance:
            problems.append('pixel %d,%d is %s, expected %s' % (x, y, frame[y, x].tolist(),
                                                                  np.round(expected[y, x]).tolist()))
for line in problems[:20]:
    print(line)
if problems:
    print('%d wrong pixels' % len(problems))
