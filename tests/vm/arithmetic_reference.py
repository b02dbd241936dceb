#!/usr/bin/env python3
"""Expected results of the typed arithmetic handlers, worked out with ctypes'
fixed-width integers, Python floats and math.fmod.

Input lines: OP|LT|RT|A|B (types: d double, i int32, l int64, b bool; values as
decimal integers or float.hex). Output: one line per input: TYPE|VALUE (d with
float.hex, i/l/b decimal) or 'error'."""
import ctypes
import math
import sys


def i32(x):
    return ctypes.c_int32(x).value


def i64(x):
    return ctypes.c_int64(x).value


def trunc64(d):
    # Out-of-range doubles and NaN give the most negative integer.
    if math.isnan(d) or not (-2.0**63 <= d < 2.0**63):
        return -2**63
    return int(d)


def trunc32(d):
    if math.isnan(d) or not (-2147483649.0 < d < 2147483648.0):
        return -2**31
    return int(d)


def quot(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def rem(a, b):
    return a - b * quot(a, b)


def fdiv(a, b):
    if b == 0.0:
        if a == 0.0 or math.isnan(a):
            return math.nan
        neg = (math.copysign(1, a) < 0) != (math.copysign(1, b) < 0)
        return -math.inf if neg else math.inf
    return a / b


def compute(op, lt, rt, a, b):
    kinds = {lt, rt}
    wide = 'd' in kinds
    narrow = lt == 'i' and rt == 'i'
    wrap = i32 if narrow else i64
    out = 'd' if wide else ('i' if narrow else 'l')
    if op in ('add', 'sub', 'mul', 'div', 'rem'):
        if 'b' in kinds:
            return 'error'
        if wide:
            x, y = float(a), float(b)
            if op == 'add':
                return ('d', x + y)
            if op == 'sub':
                return ('d', x - y)
            if op == 'mul':
                return ('d', x * y)
            if op == 'div':
                return ('d', fdiv(x, y))
            if abs(y) < 1e-15:
                return 'error'
            return ('d', math.fmod(x, y))
        if op == 'add':
            return (out, wrap(a + b))
        if op == 'sub':
            return (out, wrap(a - b))
        if op == 'mul':
            return (out, wrap(a * b))
        if b == 0:
            return 'error'
        if op == 'div':
            return (out, wrap(quot(a, b)))
        return (out, wrap(rem(a, b)))
    if op == 'idiv':
        if 'b' in kinds:
            return 'error'
        if wide:
            # With a double in the pair the zero test looks at an integer divisor's low 32 bits.
            if rt == 'd':
                if not abs(b) >= 1.0:
                    return 'error'
            elif b & 0xFFFFFFFF == 0:
                return 'error'
            if lt == 'i' and rt == 'd':
                return ('d', float(i32(quot(a, trunc32(b)))))
            x = trunc64(a) if lt == 'd' else a
            y = trunc64(b) if rt == 'd' else b
            return ('d', float(i64(quot(x, y))))
        # Integer pairs test the whole divisor (2**32 divides, it is not zero).
        if b == 0:
            return 'error'
        return (out, wrap(quot(a, b)))
    if op in ('and', 'or', 'xor'):
        if lt == 'b' and rt == 'b':
            if op == 'and':
                return ('b', 1 if a == 1 and b == 1 else 0)
            if op == 'or':
                return ('b', 1 if a == 1 or b == 1 else 0)
            return ('b', 1 if (a != 0) != (b != 0) else 0)
        if 'b' in kinds and not (kinds == {'b', 'd'}):
            return 'error'
        x = trunc64(a) if lt == 'd' else a
        y = trunc64(b) if rt == 'd' else b
        z = x & y if op == 'and' else x | y if op == 'or' else x ^ y
        if wide:
            return ('d', float(i64(z)))
        return (out, wrap(z))
    if op in ('shl', 'shr', 'ushr'):
        if 'b' in kinds:
            return 'error'
        count = (trunc64(b) if rt == 'd' else b) & 0xFFFFFFFF
        right = op != 'shl'
        if lt == 'i' and rt in ('i', 'd'):
            n = count & 31
            v = (a >> n) if right else i32(a << n)
            if op == 'ushr':
                v &= 0x7FFFFFFF
            if rt == 'i':
                return ('i', v)
            return ('d', float(v & 0xFFFFFFFF) if right else float(v))
        n = count & 63
        x = trunc64(a) if lt == 'd' else a
        v = (x >> n) if right else i64(x << n)
        if op == 'ushr':
            v &= 0x7FFFFFFFFFFFFFFF
        if wide:
            return ('d', float(v & 0xFFFFFFFFFFFFFFFF) if right else float(v))
        return ('l', v)
    return 'error'


def parse(kind, text):
    return float.fromhex(text) if kind == 'd' else int(text)


for line in sys.stdin:
    line = line.rstrip('\n')
    if not line:
        continue
    op, lt, rt, a, b = line.split('|')
    r = compute(op, lt, rt, parse(lt, a), parse(rt, b))
    if r == 'error':
        print('error')
    elif r[0] == 'd':
        print('d|' + ('nan' if math.isnan(r[1]) else float.hex(r[1])))
    else:
        print('%s|%d' % r)
