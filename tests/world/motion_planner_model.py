#!/usr/bin/env python3
"""Expected output of a program of step planners in a room of 16 x 16 boxes.

  python3 motion_planner_model.py < program

Single-precision storage and arithmetic (numpy float32), with the C library's
single-precision sqrtf, atan2f, sinf, cosf and fmodf through ctypes; directions
in degrees, counter-clockwise with y growing downward. Program lines:

  wall X Y / plain X Y            a solid / not solid instance, its box 16 x 16
  place X Y DIRECTION             the mover (16 x 16) moves there and turns
  settings ROTATION STEP AHEAD ON_SPOT
  linear_step GX GY STEP ALL      / potential_step GX GY STEP ALL
  linear_path GX GY STEP ALL      / potential_path GX GY STEP FACTOR ALL

A step prints its result, then x, y and direction; a path plan prints its
result, the point count, each point's x and y, then the mover's x, y and
direction. One value a line, as the runtime writes reals.
"""
import ctypes
import math
import sys

import numpy as np

libm = ctypes.CDLL("libm.so.6")
for name, count in (("sqrtf", 1), ("atan2f", 2), ("sinf", 1), ("cosf", 1), ("fmodf", 2)):
    getattr(libm, name).restype = ctypes.c_float
    getattr(libm, name).argtypes = [ctypes.c_float] * count

F = np.float32
PI = F(math.pi)
MAX_STALLS = 100


def c1(name, *args):
    return F(getattr(libm, name)(*[float(a) for a in args]))


def text(v):
    v = float(v)
    if v == math.trunc(v):
        return str(int(v))
    return repr(v)


def wrap360(a):
    a = c1("fmodf", a, F(360))
    if a < 0:
        a = F(a + F(360))
    return F(0) if a >= 360 else a


def set_direction(d):
    """The instance's setter: reduced in double precision, stored single."""
    w = math.fmod(float(d), 360.0)
    if w < 0:
        w += 360.0
    r = F(w)
    if r >= 360:
        r = F(r - F(360))
    return r


def direction_towards(x1, y1, x2, y2):
    if x1 == x2 and y1 == y2:
        return F(0)
    return wrap360(F(F(c1("atan2f", F(y1 - y2), F(x2 - x1)) * F(180)) / PI))


def angle_difference(a, b):
    d = F(abs(F(wrap360(a) - wrap360(b))))
    return F(F(360) - d) if d > 180 else d


def box_edge(v):
    return int(np.rint(v))  # nearest, ties to even


class World:
    def __init__(self):
        self.solids, self.plains = [], []
        self.x = self.y = self.direction = F(0)
        self.rotation, self.rotation_step, self.ahead, self.on_spot = F(30), F(10), F(3), True

    def free(self, x, y, check_all):
        left, top = box_edge(float(x)), box_edge(float(y))
        for bx, by in self.solids + (self.plains if check_all else []):
            l2, t2 = box_edge(bx), box_edge(by)
            if left <= l2 + 15 and l2 <= left + 15 and top <= t2 + 15 and t2 <= top + 15:
                return False
        return True

    def linear_step(self, gx, gy, step, all_):
        if self.x == gx and self.y == gy:
            return True
        dx, dy = F(gx - self.x), F(gy - self.y)
        distance = c1("sqrtf", F(F(dx * dx) + F(dy * dy)))
        reached = step >= distance
        tx = gx if reached else F(self.x + F(F(dx * step) / distance))
        ty = gy if reached else F(self.y + F(F(dy * step) / distance))
        if self.free(tx, ty, all_):
            self.direction = set_direction(direction_towards(self.x, self.y, tx, ty))
            self.x, self.y = tx, ty
        return reached

    def try_direction(self, a, step, all_):
        a = wrap360(a)
        if angle_difference(a, self.direction) > self.rotation:
            return False
        radians = F(F(a * PI) / F(180))
        c, s = c1("cosf", radians), c1("sinf", radians)
        ax = F(self.x + F(F(c * step) * self.ahead))
        ay = F(self.y - F(F(s * step) * self.ahead))
        if not self.free(ax, ay, all_):
            return False
        sx, sy = F(self.x + F(c * step)), F(self.y - F(s * step))
        if not self.free(sx, sy, all_):
            return False
        self.direction = set_direction(a)
        self.x, self.y = sx, sy
        return True

    def potential_step(self, gx, gy, step, all_):
        if self.x == gx and self.y == gy:
            return True
        dx, dy = F(gx - self.x), F(gy - self.y)
        if c1("sqrtf", F(F(dx * dx) + F(dy * dy))) <= step:
            if self.free(gx, gy, all_):
                self.direction = set_direction(direction_towards(self.x, self.y, gx, gy))
                self.x, self.y = gx, gy
            return True
        towards = direction_towards(self.x, self.y, gx, gy)
        offset = F(0)
        while offset < 180:
            if self.try_direction(F(towards - offset), step, all_):
                return False
            if self.try_direction(F(towards + offset), step, all_):
                return False
            offset = F(offset + self.rotation_step)
        if self.on_spot:
            self.direction = set_direction(F(self.direction + self.rotation))
        return False

    def linear_path(self, gx, gy, step, all_):
        if not step > 0:
            return False, None
        saved = (self.x, self.y, self.direction)
        points = [(self.x, self.y)]
        found = True
        while True:
            bx, by = self.x, self.y
            if self.linear_step(gx, gy, step, all_):
                break
            if self.x == bx and self.y == by:
                found = False
                break
            points.append((self.x, self.y))
        if found:
            points.append((gx, gy))
        self.x, self.y, self.direction = saved
        return found, points

    def potential_path(self, gx, gy, step, factor, all_):
        if not factor >= 1 or not step > 0:
            return False, None
        dx, dy = F(gx - self.x), F(gy - self.y)
        allowed = F(c1("sqrtf", F(F(dx * dx) + F(dy * dy))) * factor)
        saved = (self.x, self.y, self.direction)
        points = [(self.x, self.y)]
        found, last, stalls = False, path_length(points), 0
        while True:
            if self.potential_step(gx, gy, step, all_):
                points.append((gx, gy))
                found = True
                break
            points.append((self.x, self.y))
            length = path_length(points)
            if length > allowed:
                break
            if length == last:
                stalls += 1
                if stalls > MAX_STALLS:
                    break
            else:
                stalls = 0
            last = length
        self.x, self.y, self.direction = saved
        return found, points


def path_length(points):
    """A straight path's length as the path keeps it: each segment's square sum
    and root stored single, summed in single precision."""
    total = F(0)
    for (ax, ay), (bx, by) in zip(points, points[1:]):
        dx, dy = float(bx) - float(ax), float(by) - float(ay)
        total = F(total + F(math.sqrt(float(F(dx * dx + dy * dy)))))
    return total


def main():
    world = World()
    out = []
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        op, a = w[0], [F(float(v)) for v in w[1:]]
        if op == "wall":
            world.solids.append((float(a[0]), float(a[1])))
        elif op == "plain":
            world.plains.append((float(a[0]), float(a[1])))
        elif op == "place":
            world.x, world.y, world.direction = a[0], a[1], set_direction(a[2])
        elif op == "settings":
            world.rotation, world.rotation_step, world.ahead = (v if v >= 1 else F(1) for v in a[:3])
            world.on_spot = a[3] != 0
        elif op in ("linear_step", "potential_step"):
            step = world.linear_step if op == "linear_step" else world.potential_step
            result = step(a[0], a[1], a[2], a[3] != 0)
            out += [text(1 if result else 0), text(world.x), text(world.y), text(world.direction)]
        elif op in ("linear_path", "potential_path"):
            if op == "linear_path":
                found, points = world.linear_path(a[0], a[1], a[2], a[3] != 0)
            else:
                found, points = world.potential_path(a[0], a[1], a[2], a[3], a[4] != 0)
            out += [text(1 if found else 0), text(len(points) if points else 0)]
            for px, py in points or []:
                out += [text(px), text(py)]
            out += [text(world.x), text(world.y), text(world.direction)]
        else:
            sys.exit("unknown line " + line)
    print("\n".join(out))


main()
