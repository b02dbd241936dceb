"""Expected results of the built-in variables' conversions, from Python's round
(halves to the even neighbour) and struct's single-precision packing.

Reads reals (Python repr), one a line, from standard input; prints for each
  input|int|single|int from single
with an integer outside 32 bits written as "out".
"""
import math
import struct
import sys


def single(x):
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def integer(x):
    if math.isnan(x) or math.isinf(x):
        return "out"
    n = round(x)
    return str(n) if -2**31 <= n < 2**31 else "out"


for line in sys.stdin:
    text = line.strip()
    if not text:
        continue
    x = float(text)
    s = single(x)
    print(f"{text}|{integer(x)}|{s!r}|{integer(s)}")
