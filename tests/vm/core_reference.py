"""Expected results of core built-ins, worked out with Python's math, struct and
str operations and an independent WELL512.

Each output line is one call, run in order:  name|arg;arg;...|expected
Arguments and results: r:<real> (Python repr), l:<64-bit integer>,
s:<UTF-8 bytes in hex>.  Usage: core_reference.py maths|random|text
"""
import math
import struct
import sys

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from well512 import Well512, STANDARD_MASK, ALTERNATIVE_MASK  # noqa: E402


def f32(x):
    """Rounds to single precision (inf when beyond the largest float)."""
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


TRIG_SNAP = f32(1e-6)
LENGTH_SNAP = f32(1e-4)
DEG2RAD = f32(math.pi / 180)
RAD2DEG = f32(180 / math.pi)


def R(x):
    return "r:" + repr(float(x))


def S(text):
    return "s:" + text.encode("utf-8").hex()


def emit(name, args, expected):
    print(name + "|" + ";".join(args) + "|" + expected)


def snap(x, t):
    return 0.0 if abs(x) < t else x


# ---------------------------------------------------------------- maths

def maths():
    xs = [0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.5, 3.5, -2.5, 1e-9, 123.456, -987.25, 1e6 + 0.5,
          3.141592653589793, 1.5707963267948966, 6.283185307179586, 100.0, 1e300, 2147483647.5]
    for x in xs:
        emit("core_abs", [R(x)], R(abs(x)))
        emit("core_floor", [R(x)], R(math.floor(x)))
        emit("core_ceil", [R(x)], R(math.ceil(x)))
        emit("core_sign", [R(x)], R(1.0 if x > 0 else 0.0 if x == 0 else -1.0))
        emit("core_frac", [R(x)], R(x - math.trunc(x)))
        emit("core_sqr", [R(x)], R(x * x))
        r = round(x)  # ties to even
        emit("core_round", [R(x)], R(r if -2147483648 <= r <= 2147483647 else -2147483648))
        if x >= 0:
            emit("core_sqrt", [R(x)], R(math.sqrt(x)))
        if x > 0:
            emit("core_ln", [R(x)], R(math.log(x)))
            emit("core_log2", [R(x)], R(math.log(x) / math.log(2.0)))
            emit("core_log10", [R(x)], R(math.log10(x)))
        if abs(x) < 700:
            emit("core_exp", [R(x)], R(math.exp(x)))
        emit("core_degrees_to_radians", [R(x)], R(x * (math.pi / 180.0)))
        emit("core_radians_to_degrees", [R(x)], R(x * (180.0 / math.pi)))
        if abs(x) < 1e9:
            a = f32(x)
            emit("core_sin", [R(x)], R(snap(f32(math.sin(a)), TRIG_SNAP)))
            emit("core_cos", [R(x)], R(snap(f32(math.cos(a)), TRIG_SNAP)))
            emit("core_tan", [R(x)], R(snap(f32(math.tan(a)), TRIG_SNAP)))
            emit("core_atan", [R(x)], R(snap(f32(math.atan(a)), TRIG_SNAP)))
            emit("core_atan_degrees", [R(x)], R(snap(f32(f32(math.atan(a)) * RAD2DEG), TRIG_SNAP)))
            rad = f32(a * DEG2RAD)
            emit("core_sin_degrees", [R(x)], R(snap(f32(math.sin(rad)), TRIG_SNAP)))
            emit("core_cos_degrees", [R(x)], R(snap(f32(math.cos(rad)), TRIG_SNAP)))
            emit("core_tan_degrees", [R(x)], R(snap(f32(math.tan(rad)), TRIG_SNAP)))
            if -1 <= a <= 1:
                emit("core_asin", [R(x)], R(snap(f32(math.asin(a)), TRIG_SNAP)))
                emit("core_acos", [R(x)], R(snap(f32(math.acos(a)), TRIG_SNAP)))
                emit("core_asin_degrees", [R(x)], R(snap(f32(f32(math.asin(a)) * RAD2DEG), TRIG_SNAP)))
                emit("core_acos_degrees", [R(x)], R(snap(f32(f32(math.acos(a)) * RAD2DEG), TRIG_SNAP)))
    for deg in [0, 30, 45, 90, 135, 180, 270, 360, 720, -90, 1e-3, 12345.678]:
        rad = f32(f32(deg) * DEG2RAD)
        emit("core_sin_degrees", [R(deg)], R(snap(f32(math.sin(rad)), TRIG_SNAP)))
        emit("core_cos_degrees", [R(deg)], R(snap(f32(math.cos(rad)), TRIG_SNAP)))
    for y, x in [(1, 1), (-1, 1), (0, -1), (-0.0, -1), (3, -4), (0, 0), (1e-8, 1), (-2.5, 0)]:
        r = f32(math.atan2(f32(y), f32(x)))
        emit("core_atan2", [R(y), R(x)], R(snap(r, TRIG_SNAP)))
        emit("core_atan2_degrees", [R(y), R(x)], R(snap(f32(r * RAD2DEG), TRIG_SNAP)))
    for a, b in [(2, 10), (2, 0.5), (-8, 1 / 3), (10, -2), (0, 0), (1.5, 2.25)]:
        emit("core_power", [R(a), R(b)], R(math.pow(a, b) if not (a < 0 and b != int(b)) else float("nan")))
    for n, x in [(2, 8), (10, 1000), (3, 81), (0.5, 4), (7, 1)]:
        emit("core_log_base", [R(n), R(x)], R(math.log(x) / math.log(n)))

    # Geometry in single precision, rounding every intermediate.
    points = [(0, 0, 3, 4), (1.5, -2.25, -7.125, 9.5), (100, 100, 100, 100), (0, 0, 0, 5), (0, 0, 5, 0),
              (0, 0, -5, 0), (0, 0, 0, -5), (10, 10, 9, 11), (0, 0, 1e6, 1e-3), (3.3, 4.4, -1.1, 0.7),
              (0, 0, 1, 1e-7)]
    for x1, y1, x2, y2 in points:
        dx = f32(f32(x2) - f32(x1))
        dy = f32(f32(y2) - f32(y1))
        emit("core_distance_2d", [R(x1), R(y1), R(x2), R(y2)],
             R(f32(math.sqrt(f32(f32(dx * dx) + f32(dy * dy))))))
        if dx == 0:
            d = 270.0 if dy > 0 else 90.0 if dy < 0 else 0.0
        else:
            a = f32(f32(math.atan2(dy, dx)) * RAD2DEG)
            d = f32(0.0 - a) if a <= 0 else f32(360.0 - a)
            if d >= 360:
                d = 0.0
        emit("core_direction", [R(x1), R(y1), R(x2), R(y2)], R(d))
        X1, Y1, X2, Y2 = f32(x1), f32(y1), f32(x2), f32(y2)
        emit("core_dot_2d", [R(x1), R(y1), R(x2), R(y2)], R(x1 * x2 + y1 * y2))
        dot = f32(f32(X1 * X2) + f32(Y1 * Y2))
        l1 = f32(math.sqrt(f32(f32(X1 * X1) + f32(Y1 * Y1))))
        l2 = f32(math.sqrt(f32(f32(X2 * X2) + f32(Y2 * Y2))))
        lengths = f32(l1 * l2)
        emit("core_dot_2d_normalised", [R(x1), R(y1), R(x2), R(y2)], R(0.0 if lengths == 0 else f32(dot / lengths)))
    for p in [(0, 0, 0, 1, 2, 2), (1.5, -2, 3, -4, 5.25, -6), (1e3, 1e3, 1e3, 0, 0, 0)]:
        x1, y1, z1, x2, y2, z2 = [f32(v) for v in p]
        dx, dy, dz = f32(x2 - x1), f32(y2 - y1), f32(z2 - z1)
        s = f32(f32(f32(dx * dx) + f32(dy * dy)) + f32(dz * dz))
        emit("core_distance_3d", [R(v) for v in p], R(f32(math.sqrt(s))))
        emit("core_dot_3d", [R(v) for v in p], R(p[0] * p[3] + p[1] * p[4] + p[2] * p[5]))
        dot = f32(f32(f32(x1 * x2) + f32(y1 * y2)) + f32(z1 * z2))
        l1 = f32(math.sqrt(f32(f32(f32(x1 * x1) + f32(y1 * y1)) + f32(z1 * z1))))
        l2 = f32(math.sqrt(f32(f32(f32(x2 * x2) + f32(y2 * y2)) + f32(z2 * z2))))
        lengths = f32(l1 * l2)
        emit("core_dot_3d_normalised", [R(v) for v in p], R(0.0 if lengths == 0 else f32(dot / lengths)))
    for length, direction in [(10, 0), (10, 90), (10, 180), (10, 270), (5, 45), (1000, 90), (3.5, 33.3),
                              (-7, 200), (1, 360), (100, 60)]:
        rad = f32(f32(direction) * DEG2RAD)
        for name, product in (("core_length_dir_x", f32(f32(math.cos(rad)) * f32(length))),
                              ("core_length_dir_y", -f32(f32(math.sin(rad)) * f32(length)))):
            whole = float(math.trunc(product))
            emit(name, [R(length), R(direction)], R(whole if abs(product - whole) < LENGTH_SNAP else product))
    for a, b in [(10, 350), (350, 10), (0, 0), (180, 0), (0, 180), (720.5, 0), (-725, 5), (90, 270),
                 (359.9, 0.1), (0.1, 359.9), (1e5, -1e5)]:
        d = f32(f32(a) - f32(b))
        r = math.fmod(d, 360.0)
        r = f32(math.fmod(f32(r + 540.0), 360.0) - 180.0)
        emit("core_angle_difference", [R(a), R(b)], R(r))


# ---------------------------------------------------------------- random values

def random_values():
    for seed, variant in [(0, 0), (12345, 0), (0xFFFFFFFF, 0), (777, 1)]:
        w = Well512(seed, ALTERNATIVE_MASK if variant else STANDARD_MASK)
        emit("core_random_set_variant", [R(variant)], R(0))
        emit("core_random_set_seed", [R(seed)], R(0))
        emit("core_random_get_seed", [], R(seed))

        def draw(m):
            low = w.next()
            x = ((w.next() & 0x7FFFFFFF) << 32) | low
            s = -1 if m < 0 else 1
            return (x % (m * s)) * s

        for n in [0, 1, 6, 100, -3, -1000, 2 ** 40, -(2 ** 40), 2 ** 62]:
            s = -1 if n < 0 else 1
            emit("core_random_int", ["l:%d" % n], R(draw(n + s)))
        for a, b in [(5, 2), (2, 5), (-10, 10), (0, 0), (-2 ** 61, 2 ** 61), (7, -7)]:
            lo = min(a, b)
            emit("core_random_int_range", ["l:%d" % a, "l:%d" % b], R(lo + draw(abs(b - a) + 1)))
        for x in [1.0, 10.0, -4.5, 1e9]:
            emit("core_random_real", [R(x)], R((w.next() * 2.0 ** -32 * 1.0) * x))
        for a, b in [(3.0, 7.5), (7.5, 3.0), (-1.0, 1.0)]:
            lo, hi = min(a, b), max(a, b)
            emit("core_random_real_range", [R(a), R(b)], R(lo + (w.next() * 2.0 ** -32 * 1.0) * (hi - lo)))
        choices = [R(1.5), S("two"), R(3)]
        for _ in range(5):
            k = w.next() % 3
            emit("core_choose", choices, choices[k])


# ---------------------------------------------------------------- text

TEXTS = ["", "a", "hello world", "aaaa", "café au lait", "Ünïcödé ÀÉÎÕÜ", "Привет, мир! привет",
         "日本語のテキスト日本", "mixed: é ж 中 z", "ÄÄÄ", "ăĂ",
         # Characters outside the 16-bit range (4-byte UTF-8) first, last, between and alone.
         "😃A", "A😃", "a😃b😃c", "😃😃😃", "😃", "𐐀𐐨 Deseret 𐐀", "x𝐀y😃é"]
NEEDLES = ["", "a", "aa", "é", "привет", "Привет", "日本", "中 z", "o", "ÄÄ", "ă", "lait", "xyz",
           "😃", "😃A", "A😃", "😃😃", "𐐨", "b😃"]


def find_position(needle, text):
    if not needle or not text:
        return -1
    return text.find(needle)


def overlapping_count(needle, text):
    if not needle:
        return 0
    return sum(1 for k in range(len(text)) if text.startswith(needle, k))


def text():
    for t in TEXTS:
        emit("core_text_length", [S(t)], R(len(t)))
        emit("core_text_byte_length", [S(t)], R(len(t.encode("utf-8"))))
        emit("core_text_upper", [S(t)], S(t.upper()))
        emit("core_text_lower", [S(t)], S(t.lower()))
        emit("core_code_of_first_char", [S(t)], R(ord(t[0]) if t else 0))
        for k in [3, 0, -2]:
            emit("core_text_repeat", [S(t), R(k)], S(t * k if k > 0 else ""))
        for n in NEEDLES:
            emit("core_text_find", [S(n), S(t)], R(find_position(n, t) + 1))
            emit("core_text_count", [S(n), S(t)], R(overlapping_count(n, t)))
            for r in ["", "X", "ñü", "語"]:
                emit("core_text_replace_all", [S(t), S(n), S(r)], S(t.replace(n, r) if n else t))
                emit("core_text_replace_first", [S(t), S(n), S(r)], S(t.replace(n, r, 1) if n else t))
        for pos in [-1, 0, 1, 2, 5, len(t), len(t) + 1, 100]:
            for count in [-1, 0, 1, 3, 100]:
                start = max(pos, 1) - 1
                emit("core_text_substring", [S(t), R(pos), R(count)], S(t[start:start + max(count, 0)]))
                p = pos - 1
                deleted = t if p < 0 or p >= len(t) or count <= 0 else t[:p] + t[p + count:]
                emit("core_text_delete", [S(t), R(pos), R(count)], S(deleted))
            for ins in ["", "ж", "<>"]:
                p = min(max(pos - 1, 0), len(t))
                emit("core_text_insert", [S(ins), S(t), R(pos)], S(t[:p] + ins + t[p:]))
            p = max(pos - 1, 0)
            emit("core_text_char_at", [S(t), R(pos)], S(t[p] if p < len(t) else ""))
            emit("core_text_code_at", [S(t), R(pos)], R(ord(t[p]) if p < len(t) else -1))
    # Code points keep their low 16 bits (three bytes at most).
    for cp in [0x41, 0xE9, 0x20AC, 0xFFFF, 0x1F603, 0x10FFFF]:
        emit("core_char_from_code", [R(cp)], S(chr(cp & 0xFFFF)))
    for value, total, decimals in [(3.14159, 2, 2), (-2.5, 0, 0), (1234567.891, 10, 3), (0.000123, 1, 8),
                                   (1e20, 3, 1), (2.0, 5000, 2), (-7.25, 250000, 40), (1.0 / 3, 0, 1100),
                                   (42, -10, 2), (float("inf"), 5, 1), (-0.0, 3, 2)]:
        emit("core_number_format", [R(value), R(total), R(decimals)], S("%*.*f" % (total + decimals, decimals, value)))


{"maths": maths, "random": random_values, "text": text}[sys.argv[1]]()
