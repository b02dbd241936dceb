#!/usr/bin/env python3
"""Draws with Pillow what a game's drawing actions should have drawn, and
compares it with the frame playform wrote.

  python3 action_drawing_check.py FRAME.png WIDTH HEIGHT < shapes

Shape lines (colours RRGGBB, corners inclusive, in drawing order):
  tiled PNG X Y                   the image repeated over the whole room from (X, Y)
  image PNG X Y                   the image pasted at (X, Y)
  rect X1 Y1 X2 Y2 C              filled rectangle
  hgrad X1 Y1 X2 Y2 C1 C2         C1 on the left, C2 on the right
  vgrad X1 Y1 X2 Y2 C1 C2         C1 at the top, C2 at the bottom
  ellipse X1 Y1 X2 Y2 C           filled ellipse in the box
  gellipse X1 Y1 X2 Y2 C1 C2      C1 in the centre, C2 at the rim
  line X1 Y1 X2 Y2 C              one pixel wide

Filled shapes: the mean difference of each channel over the shape's pixels
that lie more than one pixel from any other shape's must be at most 2.
Lines: every pixel of Pillow's line has the line's colour within one pixel in
the frame, and the other way round. Prints one line per failure; nothing when
all pass.
"""
import sys

import numpy as np
from PIL import Image, ImageDraw


def rgb(text):
    v = int(text, 16)
    return np.array([(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF], dtype=float)


def main():
    frame = np.asarray(Image.open(sys.argv[1]).convert('RGB'), dtype=float)
    width, height = int(sys.argv[2]), int(sys.argv[3])
    assert frame.shape[:2] == (height, width), f'frame is {frame.shape[1]}x{frame.shape[0]}'
    expected = np.zeros((height, width, 3))
    owner = np.full((height, width), -1)
    ys, xs = np.mgrid[0:height, 0:width]
    failures = []
    lines = []
    for number, line in enumerate(sys.stdin):
        w = line.split()
        if not w:
            continue
        kind = w[0]
        if kind in ('tiled', 'image'):
            im = np.asarray(Image.open(w[1]).convert('RGB'), dtype=float)
            x, y = int(w[2]), int(w[3])
            ih, iw = im.shape[:2]
            if kind == 'tiled':
                mask = np.ones((height, width), bool)
                expected[mask] = im[(ys - y) % ih, (xs - x) % iw][mask]
                # Each tile's seam is an edge between two owners.
                owner[mask] = (number * 100000 + ((xs - x) // iw) * 1000 + (ys - y) // ih)[mask]
            else:
                mask = (xs >= x) & (xs < x + iw) & (ys >= y) & (ys < y + ih)
                expected[mask] = im[(ys - y)[mask], (xs - x)[mask]]
                owner[mask] = number
            continue
        x1, y1, x2, y2 = (int(v) for v in w[1:5])
        if kind == 'line':
            picture = Image.new('L', (width, height))
            ImageDraw.Draw(picture).line([x1, y1, x2, y2], fill=255, width=1)
            lines.append((np.asarray(picture) > 0, rgb(w[5]), line.strip()))
            continue
        picture = Image.new('L', (width, height))
        if kind in ('ellipse', 'gellipse'):
            ImageDraw.Draw(picture).ellipse([x1, y1, x2, y2], fill=255)
        else:
            ImageDraw.Draw(picture).rectangle([x1, y1, x2, y2], fill=255)
        mask = np.asarray(picture) > 0
        if kind in ('rect', 'ellipse'):
            colour = np.broadcast_to(rgb(w[5]), (height, width, 3))
        else:
            c1, c2 = rgb(w[5]), rgb(w[6])
            if kind == 'hgrad':
                t = (xs + 0.5 - x1) / (x2 + 1 - x1)
            elif kind == 'vgrad':
                t = (ys + 0.5 - y1) / (y2 + 1 - y1)
            else:
                # The rim passes through the corners moved by the primitive
                # offset: its centre is pixel ((X1 + X2 + 1) / 2, (Y1 + Y2 + 1) / 2)
                # and its radii are half the corners' distances.
                cx, cy = (x1 + x2 + 1) / 2, (y1 + y2 + 1) / 2
                rx, ry = (x2 - x1) / 2, (y2 - y1) / 2
                t = np.sqrt(((xs - cx) / rx) ** 2 + ((ys - cy) / ry) ** 2)
            t = np.clip(t, 0, 1)[..., None]
            colour = c1 + (c2 - c1) * t
        expected[mask] = colour[mask]
        owner[mask] = number
        shapes_checked = (number, line.strip())
        lines.append(('filled', shapes_checked))

    # Pixels whose 3 x 3 neighbourhood has one owner.
    padded = np.pad(owner, 1, mode='edge')
    inner = np.ones((height, width), bool)
    for dy in (0, 1, 2):
        for dx in (0, 1, 2):
            inner &= padded[dy:dy + height, dx:dx + width] == owner
    for item in lines:
        if isinstance(item[0], str):
            number, text = item[1]
            region = inner & (owner == number)
            if region.sum() < 20:
                failures.append(f'{text}: only {region.sum()} pixels inside')
                continue
            mean = np.abs(frame[region] - expected[region]).mean(axis=0)
            if (mean > 2).any():
                failures.append(f'{text}: mean difference {mean.round(2).tolist()}')
            continue
        mask, colour, text = item
        hit = (np.abs(frame - colour).max(axis=2) <= 2)
        near = np.zeros_like(hit)
        drawn = np.zeros_like(mask)
        hp, mp = np.pad(hit, 1), np.pad(mask, 1)
        for dy in (0, 1, 2):
            for dx in (0, 1, 2):
                near |= hp[dy:dy + height, dx:dx + width]
                drawn |= mp[dy:dy + height, dx:dx + width]
        missing = mask & ~near
        if missing.any():
            failures.append(f'{text}: {missing.sum()} of its pixels have no line pixel near')
        box = np.zeros_like(mask)
        x1, y1, x2, y2 = (int(v) for v in text.split()[1:5])
        box[max(min(y1, y2) - 3, 0):max(y1, y2) + 4, max(min(x1, x2) - 3, 0):max(x1, x2) + 4] = True
        stray = hit & box & ~drawn
        if stray.any():
            failures.append(f'{text}: {stray.sum()} line pixels away from the line')
    for f in failures:
        print(f)


main()
