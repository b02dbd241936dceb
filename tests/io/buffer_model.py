"""A model of the typed byte buffers, encoding every value with struct.

Usage: buffer_model.py random SEED SCENARIOS STEPS   seeded random sequences
       buffer_model.py copies                         the range-copy table

Output, one line per step:
  new|KIND|SIZE|ALIGN                       starts a scenario (no state line)
  OP|ARG|ARG...=>RESULT|POS|WRAP|USED|SIZE|HEX
Value tokens: r:<16 hex digits of the double's bits>, l:<int64>, s:<hex bytes>.
"""
import random
import struct
import sys

FIXED, GROW, WRAP, FAST = 0, 1, 2, 3
U8, S8, U16, S16, U32, S32, F16, F32, F64, BOOL, STRING, U64, TEXT = range(1, 14)
SIZES = {U8: 1, S8: 1, U16: 2, S16: 2, U32: 4, S32: 4, F16: 2, F32: 4, F64: 8, BOOL: 1, U64: 8}
FAILURE = -1.0e308
INT32_MAX = 2**31 - 1


def real_token(x):
    return "r:%016x" % struct.unpack("<Q", struct.pack("<d", x))[0]


def value_token(v):
    kind, x = v
    if kind == "r":
        return real_token(x)
    if kind == "l":
        return "l:%d" % x
    return "s:" + x.hex()


# The argument readers: how a script value becomes each stored type.
def to_int32(v):
    kind, x = v
    if kind == "l":
        return struct.unpack("<i", struct.pack("<I", x & 0xFFFFFFFF))[0]
    if x != x or x in (float("inf"), float("-inf")):
        return 0
    if not (-2147483649.0 < x < 2147483648.0):
        return -(2**31)
    return int(x)


def to_int64(v):
    kind, x = v
    if kind == "l":
        return x
    if x != x or x in (float("inf"), float("-inf")):
        return 0
    if not (-9223372036854775808.0 <= x < 9223372036854775808.0):
        return -(2**63)
    return int(x)


def to_uint32(v):
    kind, x = v
    if kind == "l":
        return x & 0xFFFFFFFF
    return to_int64(v) & 0xFFFFFFFF


def to_float(v):
    kind, x = v
    x = float(x)
    if x != x or x in (float("inf"), float("-inf")):
        return 0.0
    if x >= 3.4028235677973366e38:
        return float("inf")
    if x <= -3.4028235677973366e38:
        return float("-inf")
    return x


def to_bool(v):
    kind, x = v
    return x > 0 if kind == "l" else x > 0.5


def encode(t, v, signed_u32):
    """The bytes of a typed value, or None when the type or value is refused."""
    kind = v[0]
    if t in (STRING, TEXT):
        if kind != "s":
            return None
        return v[1] + (b"\0" if t == STRING else b"")
    if kind == "s":
        return None
    if t in (U8, S8):
        return struct.pack("<B", to_int32(v) & 0xFF)
    if t in (U16, S16):
        return struct.pack("<H", to_int32(v) & 0xFFFF)
    if t == U32:
        return struct.pack("<I", (to_int32(v) & 0xFFFFFFFF) if signed_u32 else to_uint32(v))
    if t == S32:
        return struct.pack("<i", to_int32(v))
    if t == F32:
        return struct.pack("<f", to_float(v))
    if t == F64:
        return struct.pack("<d", float(v[1]))
    if t == BOOL:
        return b"\1" if to_bool(v) else b"\0"
    if t == U64:
        return struct.pack("<q", to_int64(v))
    return None


def decode(t, b):
    if t in (U8, BOOL):
        return ("r", float(b[0]))
    fmt = {S8: "<b", U16: "<H", S16: "<h", U32: "<I", S32: "<i", F32: "<f", F64: "<d"}.get(t)
    if fmt:
        return ("r", float(struct.unpack(fmt, b)[0]))
    if t == U64:
        return ("l", struct.unpack("<q", b)[0])
    return None


class Model:
    def __init__(self, kind, size, align):
        a = 1
        while a < align and a < 1024:
            a <<= 1
        self.kind, self.align = kind, a
        self.size = max(size, 0)
        self.data = bytearray(self.size)
        self.pos, self.wrap, self.used = 0, 0, self.size

    def advance(self):
        self.wrap = (self.wrap + self.size) % self.align

    def unwind(self):
        self.wrap = (self.wrap + self.align - self.size % self.align) % self.align

    def round(self):
        a = self.align
        self.pos = max(self.pos, 0)
        self.pos = ((self.pos + self.wrap + a - 1) // a) * a - self.wrap
        if self.kind == WRAP and self.size > 0:
            while self.pos >= self.size:
                self.pos -= self.size
                self.advance()

    def resize(self, n):
        n = max(n, 0)
        new = bytearray(n)
        k = min(n, self.size)
        new[:k] = self.data[:k]
        self.data, self.size = new, n
        if self.pos >= n:
            self.pos, self.wrap = 0, 0
        self.used = min(max(self.pos, self.used), n)

    def put_wrapped(self, b):
        for c in b:
            self.data[self.pos] = c
            self.pos += 1
            if self.pos == self.size:
                self.pos = 0
                self.advance()

    def write(self, t, v):
        if self.kind == FAST:
            if t != U8:
                return -4
            if self.pos >= self.size:
                return -2
            self.data[self.pos] = to_int32(v) & 0xFF
            self.pos += 1
            return 0
        self.round()
        if self.pos >= self.size and self.kind != GROW:
            return -2
        b = encode(t, v, False)
        if b is None:
            return -1
        end = self.pos + len(b)
        if self.kind == WRAP:
            self.put_wrapped(b)
        else:
            if end > self.size:
                if self.kind != GROW:
                    return -2
                grown = max(self.size, 1)
                while grown < end:
                    grown *= 2
                self.resize(grown)
            self.data[self.pos:self.pos + len(b)] = b
            self.pos += len(b)
        self.used = min(max(self.used, self.pos), self.size)
        return 0

    def read(self, t):
        if self.kind == FAST:
            if t != U8:
                return -4, ("r", 0.0)
            if self.pos >= self.size:
                return -2, ("r", 0.0)
            self.pos += 1
            return 0, ("r", float(self.data[self.pos - 1]))
        self.round()
        if self.pos >= self.size:
            return -1, ("r", FAILURE)
        if t in (STRING, TEXT):
            limit = min(self.used, self.size)
            text = b""
            if self.pos < limit:
                chunk = bytes(self.data[self.pos:limit])
                z = chunk.find(b"\0")
                text = chunk if z < 0 else chunk[:z]
            self.pos += len(text) + 1
            return 0, ("s", text)
        n = SIZES.get(t, 0)
        if self.pos + n > self.size and self.kind != WRAP:
            return -1, ("r", FAILURE)
        if self.kind == WRAP:
            b = bytearray()
            for _ in range(n):
                b.append(self.data[self.pos])
                self.pos += 1
                if self.pos == self.size:
                    self.pos = 0
                    self.advance()
        else:
            b = self.data[self.pos:self.pos + n]
            self.pos += n
        v = decode(t, bytes(b))
        return (0, v) if v else (-1, ("r", 0.0))

    def peek(self, off, t):
        zero = ("r", 0.0)
        if self.kind == FAST:
            return ("r", float(self.data[off])) if t == U8 and 0 <= off < self.size else zero
        if off < 0:
            return zero
        n = SIZES.get(t, 0)
        if self.kind == WRAP:
            if self.size <= 0:
                return zero
            b = bytes(self.data[(off + i) % self.size] for i in range(n))
        else:
            if off > self.size - n:
                return zero
            b = bytes(self.data[off:off + n])
        return decode(t, b) or zero

    def poke(self, off, t, v):
        if self.kind == FAST:
            if t == U8 and 0 <= off < self.size:
                self.data[off] = to_int32(v) & 0xFF
            return
        if off < 0:
            return
        b = encode(t, v, True)
        if b is None:
            return
        if self.kind == WRAP:
            if self.size <= 0:
                return
            off %= self.size
            for i, c in enumerate(b):
                self.data[(off + i) % self.size] = c
        else:
            if off > self.size - len(b):
                return
            self.data[off:off + len(b)] = b
        self.used = min(max(self.used, off + len(b)), self.size)

    def seek(self, base, off):
        if base == 0:
            self.pos, self.wrap = max(0, off), 0
        elif base == 1:
            p = self.pos + off
            if self.kind == WRAP and self.size > 0:
                while p < 0:
                    p += self.size
                    self.unwind()
                while p >= self.size:
                    p -= self.size
                    self.advance()
            self.pos = min(max(p, 0), INT32_MAX)
        elif base == 2:
            self.pos, self.wrap = self.size - min(self.size, max(0, off)), 0
        return self.pos

    def write_bytes(self, b):
        if not b:
            return 0
        if self.kind == WRAP:
            if self.size <= 0:
                return 0
            p = self.pos % self.size
            for c in b:
                self.data[p] = c
                p = (p + 1) % self.size
            self.pos = p
            n = len(b)
        else:
            p = max(0, self.pos)
            n = len(b)
            if self.kind == GROW:
                if p + n > self.size:
                    self.resize(p + n)
            else:
                if self.size <= 0 or p >= self.size:
                    return 0
                n = min(n, self.size - p)
            self.data[p:p + n] = b[:n]
            self.pos = p + n
        self.used = min(max(self.used, self.pos), self.size)
        return n

    def read_bytes(self, n):
        if n <= 0 or self.size <= 0:
            return b""
        if self.kind == WRAP:
            p = self.pos % self.size
            out = bytearray()
            for _ in range(n):
                out.append(self.data[p])
                p = (p + 1) % self.size
            self.pos = p
            return bytes(out)
        p = max(0, self.pos)
        if p >= self.size:
            return b""
        n = min(n, self.size - p)
        self.pos = p + n
        return bytes(self.data[p:p + n])

    def copy_from(self, src, soff, count, doff, grow, dwrap, swrap):
        """The range copy, byte by byte; the destination offset reached or -1."""
        length = len(src)
        if length <= 0:
            return -1
        if count < 0:
            count = length
        if swrap:
            soff %= length
            if soff + count <= length:
                swrap = False
        else:
            soff = min(max(soff, 0), length - 1)
            count = min(count, length - soff)
        if not grow:
            if self.size <= 0:
                return -1
            if dwrap:
                doff %= self.size
            else:
                doff = max(doff, 0)
                if doff >= self.size:
                    return -1
                count = min(count, self.size - doff)
        else:
            doff = max(doff, 0)
            if doff + count > self.size:
                self.resize(doff + count)
            if self.size <= 0:
                return doff
        d, s, last_end = doff, soff, None
        for _ in range(max(count, 0)):
            self.data[d] = src[s]
            d, s = d + 1, s + 1
            last_end = d
            if dwrap or swrap:
                if dwrap:
                    d %= self.size
                if swrap:
                    s %= length
        if last_end is not None:
            self.used = min(max(self.used, last_end), self.size)
        return d

    def state(self):
        return "%d|%d|%d|%d|%s" % (self.pos, self.wrap, self.used, self.size, self.data.hex())


def random_value(rng, t):
    pick = rng.random()
    if t in (STRING, TEXT):
        if pick < 0.1:
            return ("r", 3.0)  # not a text: refused
        return ("s", bytes(rng.randrange(1, 256) for _ in range(rng.randrange(0, 12))))
    if t == U64:
        if pick < 0.5:
            return ("l", rng.choice([2**62 + 1, -1, -(2**63), 2**63 - 1, rng.randrange(-(2**63), 2**63)]))
        return ("r", float(rng.randrange(-(2**40), 2**40)))
    if t == F32 or t == F64:
        return ("r", rng.choice([0.0, -0.0, 1.5, -2.25, 1e-40, 3.4e38, 1e300 if t == F64 else 1e30,
                                 rng.uniform(-1e6, 1e6), float(rng.randrange(-1000, 1000))]))
    if t == BOOL:
        return ("r", rng.choice([0.0, 0.5, 0.51, 1.0, -1.0, 2.0]))
    if pick < 0.2:
        return ("r", rng.uniform(-5e9, 5e9))
    if pick < 0.3:
        return ("l", rng.randrange(-(2**40), 2**40))
    return ("r", float(rng.randrange(-70000, 70000)) + rng.choice([0.0, 0.25, 0.75]))


def random_scenario(rng, steps):
    kind = rng.choice([FIXED, GROW, WRAP, FAST, 4])
    size = rng.choice([0, 1, 2, 3, 5, 7, 8, 10, 13, 16, 24, 33, 48])
    if kind == WRAP and size == 0:
        size = rng.choice([1, 3, 10])
    align = rng.choice([0, 1, 2, 3, 4, 5, 8, 16, 32, 64, 128, 256, 512, 600, 1024, 2000])
    m = Model(kind, size, align)
    print("new|%d|%d|%d" % (kind, size, align))
    types = list(range(0, 15))  # 0 and 14 are not types
    for _ in range(steps):
        op = rng.choice(["write"] * 6 + ["read"] * 5 + ["peek", "poke", "poke", "seek", "seek", "resize",
                                                        "wbytes", "rbytes"])
        t = rng.choice(types if rng.random() < 0.15 else list(range(1, 14)))
        if op == "write":
            v = random_value(rng, t)
            r = m.write(t, v)
            line = "write|%d|%s=>%d" % (t, value_token(v), r)
        elif op == "read":
            r, v = m.read(t)
            line = "read|%d=>%d:%s" % (t, r, value_token(v))
        elif op == "peek":
            off = rng.randrange(-2, m.size + 12)
            line = "peek|%d|%d=>%s" % (off, t, value_token(m.peek(off, t)))
        elif op == "poke":
            off = rng.randrange(-2, m.size + 12)
            v = random_value(rng, t)
            m.poke(off, t, v)
            line = "poke|%d|%d|%s=>0" % (off, t, value_token(v))
        elif op == "seek":
            base = rng.choice([0, 1, 2, 3])
            off = rng.randrange(-3 * max(m.size, 1) - 5, 3 * max(m.size, 1) + 5)
            line = "seek|%d|%d=>%d" % (base, off, m.seek(base, off))
        elif op == "resize":
            n = rng.randrange(0, 40)
            m.resize(n)
            line = "resize|%d=>0" % n
        elif op == "wbytes":
            b = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 2 * max(m.size, 1) + 3)))
            line = "wbytes|%s=>%d" % (b.hex() or "-", m.write_bytes(b))
        else:
            n = rng.randrange(0, 2 * max(m.size, 1) + 3)
            line = "rbytes|%d=>%s" % (n, m.read_bytes(n).hex() or "-")
        print(line + "|" + m.state())


def copy_table():
    """copyFromMemory over each flag, growth, negative counts and offsets,
    offsets at or past the size, empty sources."""
    src = bytes(range(1, 12))
    rows = []
    for kind in (FIXED, GROW, WRAP):
        for size in (0, 4, 8, 16):
            for soff in (-13, -1, 0, 3, 10, 11, 25):
                for count in (-1, 0, 1, 5, 11, 23):
                    for doff in (-5, -1, 0, 3, 7, 8, 20):
                        for flags in range(8):
                            rows.append((kind, size, soff, count, doff, flags))
    rng = random.Random(7)
    for kind, size, soff, count, doff, flags in rng.sample(rows, 4000):
        grow, dwrap, swrap = bool(flags & 1), bool(flags & 2), bool(flags & 4)
        for length in (len(src),) if rng.random() < 0.9 else (0, len(src)):
            m = Model(kind, size, 1)
            m.data[:] = bytes(0xA0 + i % 16 for i in range(size))
            m.used = size // 2
            r = m.copy_from(src[:length], soff, count, doff, grow, dwrap, swrap)
            print("copy|%d|%d|%d|%d|%d|%d|%d|%d=>%d|%s" % (kind, size, length, soff, count, doff, flags, 0, r,
                                                           m.state()))


def main():
    if sys.argv[1] == "random":
        rng = random.Random(int(sys.argv[2]))
        for _ in range(int(sys.argv[3])):
            random_scenario(rng, int(sys.argv[4]))
    else:
        copy_table()


main()
