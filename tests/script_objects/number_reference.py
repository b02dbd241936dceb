#!/usr/bin/env python3
"""Reference answers for the Number, Math and Date tests, from Python's exact
arithmetic. Reads one case per line on standard input, writes one answer per line.

  radix <hex bits> <radix> <text>  -> "ok" when the text's integer part is the
      exact integer part of the double and the whole text reads back to it
      (exactly, when the expansion ends in the radix), else "bad ..."
  day <year> <month> <date>        -> the day number since 1970-01-01 of that
      date, months and days overflowing as Date's arithmetic lets them
  rand <seed> <count>              -> the C library's rand() after srand(seed),
      low 15 bits, joined by commas
"""
import ctypes
import datetime
import struct
import sys
from fractions import Fraction

DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"


def radix(bits, base, text):
    x = struct.unpack(">d", bytes.fromhex(bits))[0]
    base = int(base)
    negative = text.startswith("-")
    body = text[1:] if negative else text
    integer_text, _, fraction_text = body.partition(".")
    if int(integer_text, base) != int(abs(x)):
        return "bad integer part"
    value = Fraction(int(integer_text, base))
    if fraction_text:
        value += Fraction(int(fraction_text, base), base ** len(fraction_text))
    exact = Fraction(abs(x))
    # Radices with only the factor 2 of the binary fraction end exactly.
    if (base % 2 == 0 and len(fraction_text) < 1270) and value != exact:
        return "bad: not exact"
    if float(value) != abs(x) or value > exact:
        return "bad: reads back as %r" % float(value)
    return "ok"


def day(year, month, date):
    year, month, date = int(year), int(month), int(date)
    year += month // 12
    month %= 12
    first = datetime.date(year, month + 1, 1).toordinal()
    return str(first + date - 1 - datetime.date(1970, 1, 1).toordinal())


def rand(seed, count):
    libc = ctypes.CDLL("libc.so.6")
    libc.srand(ctypes.c_uint(int(seed)))
    return ",".join(str(libc.rand() % 32768) for _ in range(int(count)))


for line in sys.stdin:
    fields = line.split()
    if not fields:
        continue
    answer = {"radix": radix, "day": day, "rand": rand}[fields[0]](*fields[1:])
    print(answer)
