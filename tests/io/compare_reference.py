"""Expected results of value comparison, worked out with Python's struct
(single precision), integers and bytes.

Each output line:  C|epsilon|a|b|expected  (compareValues(a, b, epsilon))
Values: r:<real repr> i:<int32> l:<int64> b:<0|1> s:<UTF-8 bytes in hex>
u: (undefined) n: (null) p:<address>.
"""
import random
import struct


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def sign_eps(d, eps):
    if d != d:  # NaN difference
        return 1
    if abs(d) <= eps:
        return 0
    return -1 if d < 0 else 1


def sign(d):
    return (d > 0) - (d < 0)


def trunc(x):
    return int(x)  # toward zero


def compare(a, b, eps):
    ka, va = a
    kb, vb = b
    realish = ("r", "b")
    if ka in realish and kb in realish:
        return sign_eps(va - vb, eps)
    if ka == "r" and kb == "i":
        return sign_eps(f32(f32(va) - f32(vb)), eps)
    if ka == "i" and kb == "r":
        return sign_eps(f32(f32(va) - f32(vb)), eps)
    if ka == "r" and kb == "l":
        return sign(trunc(va) - vb)
    if ka == "l" and kb == "r":
        return sign(va - trunc(vb))
    if ka == "b" and kb in ("i", "l"):
        return sign(trunc(va) - vb)
    if ka in ("i", "l") and kb == "b":
        return sign(va - trunc(vb))
    if ka in ("i", "l") and kb in ("i", "l"):
        return sign(va - vb)
    if ka == "s" and kb == "s":
        return (va > vb) - (va < vb)  # bytes order, a shorter prefix first
    if ka == "p" and kb == "p":
        return 0 if va == vb else (1 if va < vb else -1)
    if ka == "u" and kb == "u":
        return 0
    return -1 if ka == "r" else 1


def token(v):
    k, x = v
    if k == "r":
        return "r:" + repr(float(x))
    if k == "b":
        return "b:%d" % int(x)
    if k == "s":
        return "s:" + x.hex()
    if k in ("u", "n"):
        return k + ":"
    return "%s:%d" % (k, x)


I32 = (-2**31, 2**31 - 1)
I64 = (-2**63, 2**63 - 1)


def cases(rng):
    out = []
    eps_list = [0.0, 1e-7, 0.01, 0.5]
    # Real and Bool pairs at and around the epsilon.
    for eps in eps_list:
        for _ in range(40):
            a = rng.uniform(-10, 10)
            d = rng.choice([0.0, eps, -eps, eps * 1.5, eps * 0.5, rng.uniform(-1, 1)])
            out.append((eps, ("r", a), ("r", a + d)))
        out.append((eps, ("b", 1.0), ("r", 1.0 + eps / 2)))
        out.append((eps, ("r", 0.0), ("b", 0.0)))
        out.append((eps, ("r", float("nan")), ("r", 1.0)))
        out.append((eps, ("r", 1.0), ("r", float("nan"))))
    # Real against Int32 in single precision, both ways.
    for eps in eps_list:
        for _ in range(60):
            n = rng.choice([rng.randint(-100, 100), rng.randint(*I32), 16777217, -16777217, 2**31 - 1])
            r = rng.choice([float(n), n + rng.uniform(-1, 1), n + 1e-3, float(n) * (1 + 1e-9), rng.uniform(-1e9, 1e9)])
            out.append((eps, ("r", r), ("i", n)))
            out.append((eps, ("i", n), ("r", r)))
    # Real against Int64, truncated, both ways.
    for _ in range(60):
        n = rng.choice([rng.randint(-1000, 1000), rng.randint(-2**52, 2**52), 2**53 + 1])
        r = rng.choice([float(n), n + 0.75, n - 0.75, -0.5, 0.5])
        out.append((1e-7, ("r", r), ("l", n)))
        out.append((1e-7, ("l", n), ("r", r)))
    # Integers at their extremes: no wrap-around of the difference.
    ints = [("i", I32[0]), ("i", I32[1]), ("i", 0), ("i", -1), ("l", I64[0]), ("l", I64[1]), ("l", 2**31),
            ("l", -2**31 - 1), ("b", 1.0), ("b", 0.0)]
    for a in ints:
        for b in ints:
            if a[0] == "b" and b[0] == "b":
                continue
            out.append((1e-7, a, b))
    # Texts as bytes, including bytes past 0x7f and prefixes.
    texts = [b"", b"a", b"ab", b"abc", b"b", b"B", b"\xc3\xa9", b"e\xcc\x81", b"\x7f", b"\x80", b"3", b"10", b"9"]
    for a in texts:
        for b in texts:
            out.append((1e-7, ("s", a), ("s", b)))
    # Pairs of kinds that do not compare, both ways.
    others = [("r", 3.0), ("i", 3), ("l", 3), ("b", 1.0), ("s", b"3"), ("u", None), ("n", None), ("p", 4096),
              ("p", 8192)]
    for a in others:
        for b in others:
            out.append((1e-7, a, b))
    return out


def main():
    rng = random.Random(20261214)
    for eps, a, b in cases(rng):
        print("C|%r|%s|%s|%d" % (eps, token(a), token(b), compare(a, b, eps)))


if __name__ == "__main__":
    main()
