"""Expected motion values from the formulas of the instance motion model, in
Python's math (atan2, sqrt, cos, sin, fmod) with single-precision storage
through struct 'f'. Reads one case a line, writes one result line each:
  hv H V                       -> direction speed
  dir D SPEED                  -> direction hspeed vspeed
  fg H V FRICTION GRAVITY GDIR -> hspeed vspeed speed direction
"""
import math
import struct
import sys

TOLERANCE = 1e-5
RADIANS = math.pi / 180


def f32(x):
    if math.isnan(x) or math.isinf(x):
        return x
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def snap(v):
    if not math.isfinite(v):
        return v
    r = round(v)
    return float(r) if abs(v - r) < TOLERANCE else v


def wrap(d):
    if not math.isfinite(d):
        return math.nan
    w = math.fmod(d, 360.0)
    if w < 0:
        w += 360.0
    if w == 0:
        w = 0.0
    r = f32(w)
    if r >= 360.0:
        r = f32(r - 360.0)
    return r


def direction_and_speed(h, v):
    if h == 0:
        d = 270.0 if v > 0 else 90.0 if v < 0 else 0.0
    else:
        a = math.atan2(v, h) / RADIANS
        d = -a if a <= 0 else 360 - a
    return wrap(snap(d)), f32(snap(math.sqrt(f32(h * h + v * v))))


def horizontal_vertical(speed, direction):
    r = direction * RADIANS
    return f32(snap(speed * math.cos(r))), f32(snap(-speed * math.sin(r)))


def out(*values):
    print(" ".join(repr(float(x)) for x in values))


def main():
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        kind, args = parts[0], [f32(float(x)) for x in parts[1:]]
        if kind == "hv":
            out(*direction_and_speed(args[0], args[1]))
        elif kind == "dir":
            direction = wrap(args[0])
            out(direction, *horizontal_vertical(args[1], direction))
        elif kind == "fg":
            h, v, friction, gravity, gdir = args
            direction, speed = direction_and_speed(h, v)
            if friction != 0 and speed != 0:
                n = f32(speed - friction) if speed > 0 else f32(speed + friction)
                if (speed > 0 and n < 0) or (speed < 0 and n > 0):
                    speed = 0.0
                else:
                    speed = n
                h, v = horizontal_vertical(speed, direction)
            if gravity != 0:
                r = gdir * RADIANS
                h = f32(h + gravity * math.cos(r))
                v = f32(v - gravity * math.sin(r))
                direction, speed = direction_and_speed(h, v)
            out(h, v, speed, direction)


if __name__ == "__main__":
    main()
