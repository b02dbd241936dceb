# References for vector sprites, written from the format's description with
# numpy: the gradient ramp, the gradient textures' texels and the bounding
# radius in single precision. Reads commands on standard input, one a line:
#   ramp R1 C1 R2 C2 ... ; RATIO RATIO ...   -> the colours (hex 0xAARRGGBB)
#   texels KIND R1 C1 ...                    -> every texel of the kind's texture
#   radius L T R B X Y                       -> the truncated largest corner distance
import sys
import numpy as np


def ramp(stops, ratio):
    if not stops:
        return 0
    r = min(max(ratio, 0), 255)
    if r < stops[0][0]:
        return stops[0][1]
    for i in range(1, len(stops)):
        r0, r1 = stops[i - 1][0], stops[i][0]
        if r1 >= r:
            d = 0 if r1 == r0 else ((r - r0) * 256) // (r1 - r0)
            out = 0
            for shift in (0, 8, 16, 24):
                c0 = (stops[i - 1][1] >> shift) & 0xFF
                c1 = (stops[i][1] >> shift) & 0xFF
                out |= ((c0 * (256 - d)) // 256 + (c1 * d) // 256) << shift
            return out
    return stops[-1][1]


def stops_of(words):
    return [(int(words[k]), int(words[k + 1], 0)) for k in range(0, len(words), 2)]


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == 'ramp':
        split = words.index(';')
        stops = stops_of(words[1:split])
        print(' '.join('%08X' % ramp(stops, int(r)) for r in words[split + 1:]))
    elif words[0] == 'texels':
        kind, stops = int(words[1]), stops_of(words[2:])
        if kind == 0:
            print(' '.join('%08X' % ramp(stops, i) for i in range(256)))
        else:
            j, i = np.meshgrid(np.arange(64), np.arange(64))
            d2 = ((j - 31) * (j - 31) + (i - 31) * (i - 31)).astype(np.float32)
            dist = np.sqrt(d2).astype(np.float32)
            ratio = ((dist / np.float32(32.0)).astype(np.float32) * np.float32(255.0)).astype(np.float32)
            print(' '.join('%08X' % ramp(stops, int(v)) for v in ratio.flatten()))
    elif words[0] == 'radius':
        left, top, right, bottom, x, y = (int(w) for w in words[1:])
        best = np.float32(0)
        for cx, cy in ((right, top), (left, bottom), (right, bottom), (left, top)):
            dx, dy = np.float32(cx - x), np.float32(cy - y)
            best = max(best, np.sqrt(np.float32(dx * dx + dy * dy)))
        print(int(best))
