#!/usr/bin/env python3
"""Reference for the window, letterbox and room mappings: every operation is
rounded to single precision with struct, as the runtime's float arithmetic is.

Reads one case per line from standard input and prints one result line each:
  L bbW bbH sw sh keep drawn                      -> left top right bottom
  D designW designH winW winH <letterbox> x y     -> x y   (window to design)
  W winW winH <letterbox> ssx ssy <entry> x y     -> x y   (window to room, one view)
  R <entry> rx ry                                 -> x y   (room to surface, one view)
  C winW winH <letterbox> ssx ssy <port> m*16 x y -> x y   (camera layout, inverse matrix)
  P <port> m*16 rx ry                             -> x y   (camera layout, view-projection)
where <letterbox> is bbW bbH sw sh keep drawn, <entry> is portX portY portW
portH viewX viewY viewW viewH angle and <port> is portX portY portW portH.
"""
import math
import struct
import sys


def f(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def trunc(v):
    if v != v:
        return 0
    if v >= 2147483647.0:
        return 2147483647
    if v <= -2147483648.0:
        return -2147483648
    return int(v)


def nearest(v):
    return trunc(float(round(v)))


ROTATION_THRESHOLD = f(0.001)
RADIANS_PER_DEGREE = math.pi / 180.0


def letterbox(bbW, bbH, sw, sh, keep, drawn):
    left = top = 0
    right, bottom = bbW, bbH
    if not keep or not drawn or sw <= 0 or sh <= 0:
        return left, top, right, bottom
    bw, bh = f(bbW), f(bbH)
    aspect = f(f(sw) / f(sh))
    if bh > f(bw / aspect):
        ch = f(f(f(sh) / f(sw)) * bw)
        top = trunc(f(f(bh - ch) * 0.5))
        bottom = trunc(f(f(top) + ch))
    else:
        cw = f(bh * aspect)
        left = trunc(f(f(bw - cw) * 0.5))
        right = trunc(f(f(left) + cw))
    return left, top, right, bottom


def area(size, offset):
    s = size - 2 * offset
    return f(s if s > 0 else 1)


def port_point(win, box, ssx, ssy, portX, portY, x, y):
    winW, winH = win
    left, top, _, _ = letterbox(*box)
    sw, sh = box[2], box[3]
    scaleX = f(f(f(sw) / area(winW, left)) / ssx)
    scaleY = f(f(f(sh) / area(winH, top)) / ssy)
    px = trunc(f(scaleX * f(x))) - trunc(portX)
    py = trunc(f(scaleY * f(y))) - trunc(portY)
    return px, py


def window_to_room(win, box, ssx, ssy, entry, x, y):
    portX, portY, pw, ph, vx, vy, vw, vh, angle = entry
    px, py = port_point(win, box, ssx, ssy, portX, portY, x, y)
    dx = f(f(f(px) * vw) / pw)
    dy = f(f(f(py) * vh) / ph)
    if abs(angle) < ROTATION_THRESHOLD:
        return nearest(f(vx + dx)), nearest(f(vy + dy))
    cx, cy = f(vx + f(vw / 2)), f(vy + f(vh / 2))
    ex, ey = f(dx - f(vw / 2)), f(dy - f(vh / 2))
    a = angle * RADIANS_PER_DEGREE
    c, s = f(math.cos(a)), f(math.sin(a))
    return (nearest(f(f(cx + f(ex * c)) - f(ey * s))), nearest(f(f(cy + f(ex * s)) + f(ey * c))))


def room_to_window(entry, rx, ry):
    portX, portY, pw, ph, vx, vy, vw, vh, angle = entry
    dx = f(f(f(rx - vx) * pw) / vw)
    dy = f(f(f(ry - vy) * ph) / vh)
    if abs(angle) < ROTATION_THRESHOLD:
        return nearest(f(portX + dx)), nearest(f(portY + dy))
    pcx, pcy = f(portX + f(pw / 2)), f(portY + f(ph / 2))
    ex, ey = f(dx - f(pw / 2)), f(dy - f(ph / 2))
    a = angle * RADIANS_PER_DEGREE
    c, s = f(math.cos(a)), f(math.sin(a))
    return (nearest(f(f(pcx + f(ex * c)) + f(ey * s))), nearest(f(f(pcy - f(ex * s)) + f(ey * c))))


def transform(m, x, y, column):
    return f(f(f(m[column] * x) + f(m[4 + column] * y)) + m[12 + column])


def camera_window_to_room(win, box, ssx, ssy, port, m, x, y):
    portX, portY, pw, ph = port
    px, py = port_point(win, box, ssx, ssy, portX, portY, x, y)
    nx = f(f(f(f(px) / pw) * 2) - 1)
    ny = f(f(f(f(py) / ph) * 2) - 1)
    return trunc(transform(m, nx, ny, 0)), trunc(transform(m, nx, ny, 1))


def camera_room_to_window(port, m, rx, ry):
    portX, portY, pw, ph = port
    tx, ty, w = transform(m, rx, ry, 0), transform(m, rx, ry, 1), transform(m, rx, ry, 3)
    if w == 0:
        return nearest(rx), nearest(ry)
    ox = trunc(f(f(f(f(f(tx / w) * 0.5) + 0.5) * pw) + portX))
    oy = trunc(f(f(f(f(f(ty / w) * 0.5) + 0.5) * ph) + portY))
    return ox, oy


def main():
    for line in sys.stdin:
        t = line.split()
        if not t:
            continue
        kind, v = t[0], [float(x) for x in t[1:]]
        i = lambda k: int(v[k])
        if kind == 'L':
            out = letterbox(i(0), i(1), i(2), i(3), i(4), i(5))
        elif kind == 'D':
            box = (i(4), i(5), i(6), i(7), i(8), i(9))
            left, top, _, _ = letterbox(*box)
            rx, ry = f(f(i(0)) / area(i(2), left)), f(f(i(1)) / area(i(3), top))
            out = (trunc(f(rx * f(i(10) - left))), trunc(f(ry * f(i(11) - top))))
        elif kind == 'W':
            box = (i(2), i(3), i(4), i(5), i(6), i(7))
            out = window_to_room((i(0), i(1)), box, f(v[8]), f(v[9]), [f(x) for x in v[10:19]], i(19), i(20))
        elif kind == 'R':
            out = room_to_window([f(x) for x in v[0:9]], f(v[9]), f(v[10]))
        elif kind == 'C':
            box = (i(2), i(3), i(4), i(5), i(6), i(7))
            out = camera_window_to_room((i(0), i(1)), box, f(v[8]), f(v[9]), [f(x) for x in v[10:14]],
                                        [f(x) for x in v[14:30]], i(30), i(31))
        elif kind == 'P':
            out = camera_room_to_window([f(x) for x in v[0:4]], [f(x) for x in v[4:20]], f(v[20]), f(v[21]))
        else:
            raise SystemExit('unknown case ' + kind)
        print(' '.join(str(x) for x in out))


main()
