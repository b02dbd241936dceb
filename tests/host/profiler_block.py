"""Decodes the profiler block of the debugger's status reply from standard
input and prints one name=value line per field."""
import struct
import sys

data = sys.stdin.buffer.read()
at = 0


def take(fmt):
    global at
    values = struct.unpack_from("<" + fmt, data, at)
    at += struct.calcsize("<" + fmt)
    return values


(frames,) = take("i")
print(f"frames={frames}")
if frames:
    frame_time, step_time, between = take("fff")
    print(f"frame_time={frame_time!r}")
    print(f"step_time={step_time!r}")
    print(f"between={between!r}")
    (count,) = take("i")
    print(f"nodes={count}")
    if count > 1:
        for n in range(count):
            code, calls, total, child, sibling = take("IIIii")
            print(f"node{n}={code},{calls},{total},{child},{sibling}")
    (has_capture,) = take("I")
    print(f"capture={has_capture}")
    if has_capture:
        words = take("I" * ((len(data) - at) // 4))
        print("words=" + ",".join(str(w) for w in words))
print(f"left={len(data) - at}")
