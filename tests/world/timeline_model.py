"""Which timeline moments run at each step, and where the position goes.

Reads the timelines (one line of ascending moment steps each) and runs
(timeline, position, previous position, speed, loop flag, steps); prints one
line per step: the indices of the moments run, "|", the position and the
previous position. Positions and speeds are single-precision reals.
"""
import bisect
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def text(x):
    # The shortest text that gives the single-precision value back, as %.9g does.
    return "%.9g" % x


def step(steps, pos, prev, speed, loop):
    if speed == 0:
        # Moments from the previous position up to, not including, the position.
        ran = list(range(bisect.bisect_left(steps, prev), bisect.bisect_left(steps, pos)))
        prev = pos
    elif speed > 0:
        q = f32(pos + speed)
        ran = list(range(bisect.bisect_left(steps, pos), bisect.bisect_left(steps, q)))
        prev, pos = pos, q
    else:
        # q < step <= pos, highest first.
        q = f32(pos + speed)
        ran = list(range(bisect.bisect_right(steps, pos) - 1, bisect.bisect_right(steps, q) - 1, -1))
        prev, pos = pos, q
    if loop:
        if speed >= 0 and pos > steps[-1]:
            pos = 0.0
        if speed < 0 and pos < 0:
            pos = float(steps[-1])
    return ran, pos, prev


def main():
    lines = sys.stdin.read().split("\n")
    count = int(lines[0])
    timelines = [[int(w) for w in lines[1 + k].split()] for k in range(count)]
    out = []
    for line in lines[1 + count:]:
        if not line.strip():
            continue
        words = line.split()
        k = int(words[0])
        pos, prev, speed = (f32(float(w)) for w in words[1:4])
        loop, n = int(words[4]), int(words[5])
        for _ in range(n):
            ran, pos, prev = step(timelines[k], pos, prev, speed, loop)
            out.append("".join("%d " % m for m in ran) + "| " + text(pos) + " " + text(prev))
    sys.stdout.write("\n".join(out) + "\n")


main()
