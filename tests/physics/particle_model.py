"""A model of the particle engine written from its description: particle types,
systems, emitters and the update step, with the game's WELL512 generator
(tests/vm/well512.py) and single-precision fields rounded through numpy.float32.

  particle_model.py SCENARIO [--colorsys]

prints, for the named scenario, every particle's fields after every step in the
layout the C++ test prints. --colorsys converts HSV colours with Python's
colorsys instead of the engine's own hexcone routine. The scenario `histogram`
prints the expected share of each of 20 bins of an emitter coordinate for the
Gaussian and inverse Gaussian distributions.
"""
import colorsys
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'vm'))
from well512 import Well512  # noqa: E402

GAUSS_WIDTH = 6.0
GAUSS_WEIGHT = 0.5
MAX_PARTICLES = 16777216
CHAIN_SLOTS = 1048576
INT32_MAX = 2**31 - 1
DEG = math.pi / 180.0
USE_COLORSYS = False


def f32(x):
    with np.errstate(over='ignore', invalid='ignore'):
        return float(np.float32(x))


def trunc_sat(v):
    if v != v:
        return 0
    if v >= 2147483647.0:
        return INT32_MAX
    if v <= -2147483648.0:
        return -2**31
    return int(v)


class Random:
    def __init__(self, seed):
        self.w = Well512(seed)

    def real(self, x):
        return self.w.next() * (1.0 / 4294967296.0) * x

    def int(self, n):
        return self.w.next() % abs(n)


RNG = None


def range_exact(lo, hi, dist):
    span = hi - lo
    if span <= 0:
        return lo
    if dist in (1, 2):
        while True:
            v = (RNG.real(1.0) - 0.5) * GAUSS_WIDTH
            w = math.exp(-GAUSS_WEIGHT * v * v)
            if RNG.real(1.0) < w:
                break
        if dist == 1:
            return lo + (v + GAUSS_WIDTH / 2) / GAUSS_WIDTH * span
        if v < 0:
            v += GAUSS_WIDTH
        return lo + v / GAUSS_WIDTH * span
    return lo + RNG.real(1.0) * span


def random_in_range(lo, hi, dist):
    return f32(range_exact(lo, hi, dist))


def channel_byte(v):
    r = round(v)  # ties to even
    if not (-2147483648.0 <= r <= 2147483647.0):
        return 0
    return int(r) & 0xFF


def merge_colour(a, b, t):
    out = 0
    for shift in (0, 8, 16):
        ca, cb = (a >> shift) & 0xFF, (b >> shift) & 0xFF
        out |= channel_byte(ca * (1.0 - t) + cb * t) << shift
    return out


def unit_byte(x):
    v = math.trunc(x * 255.0 + 0.5)
    return 0 if not v > 0 else min(v, 255)


def hsv_to_colour(h, s, v):
    if USE_COLORSYS:
        r, g, b = colorsys.hsv_to_rgb(h / 255.0, s / 255.0, v / 255.0)
    else:
        hh = h * 360.0 / 255.0
        if hh == 360.0:
            hh = 0.0
        ss, vv = s / 255.0, v / 255.0
        if ss == 0:
            r = g = b = vv
        else:
            i = math.trunc(hh / 60.0)
            f = hh / 60.0 - i
            p, q, t = vv * (1 - ss), vv * (1 - ss * f), vv * (1 - ss * (1 - f))
            r, g, b = [(vv, t, p), (q, vv, p), (p, vv, t), (p, q, vv), (t, p, vv)][i] if 0 <= i < 5 else (vv, p, q)
    return unit_byte(r) | unit_byte(g) << 8 | unit_byte(b) << 16


def tri(v):
    return v if v <= 2 else 4 - v


class PType:
    def __init__(self):
        self.additive = 0
        self.colour = [0] * 6
        self.reset()

    def reset(self):
        self.sprite, self.shape = -1, 0
        self.size_min = self.size_max = 1.0
        self.size_change = self.size_wiggle = 0.0
        self.life_min = self.life_max = 100
        self.death_type = self.death_count = self.step_type = self.step_count = 0
        self.speed = [0.0] * 4
        self.direction = [0.0] * 4
        self.orientation = [0.0] * 4
        self.gravity_amount, self.gravity_direction = 0.0, 270.0
        self.random_frame = 0
        self.mode = 0
        self.colour[0] = self.colour[1] = self.colour[2] = 0xFFFFFF
        self.alpha = [1.0, 1.0, 1.0]


class Particle:
    FIELDS = ('alive', 'type', 'age', 'life', 'x', 'y', 'px', 'py', 'speed', 'direction', 'orientation', 'colour',
              'alpha', 'size', 'frame', 'seed')

    def line(self):
        return 'p ' + ' '.join(repr(getattr(self, f)) for f in self.FIELDS)


class Emitter:
    def __init__(self):
        self.in_use, self.stream_count, self.stream_type = 1, 0, 0
        self.region = [0.0, 0.0, 0.0, 0.0]
        self.dist = self.shape = 0


class System:
    def __init__(self):
        self.particles = []
        self.emitters = []


class Engine:
    def __init__(self):
        self.types = []
        self.systems = []
        self.errors = 0

    def type(self, t):
        return self.types[t] if 0 <= t < len(self.types) else None

    def create_type(self):
        t = PType()
        for k, slot in enumerate(self.types):
            if slot is None:
                self.types[k] = t
                return k
        self.types.append(t)
        return len(self.types) - 1

    def destroy_type(self, t):
        if self.type(t):
            self.types[t] = None

    def create_system(self):
        self.systems.append(System())
        return len(self.systems) - 1

    def create_emitter(self, s):
        self.systems[s].emitters.append(Emitter())
        return len(self.systems[s].emitters) - 1

    # ---- birth ----
    def colour_rule(self, p, t):
        c = t.colour
        if p.age <= 0 or p.life <= 0:
            if t.mode in (0, 1, 2):
                p.colour = c[0]
            elif t.mode == 3:
                r, g, b = [trunc_sat(range_exact(c[k], c[k + 1], 0)) & 0xFF for k in (0, 2, 4)]
                p.colour = b << 16 | g << 8 | r
            elif t.mode == 4:
                h, s, v = [trunc_sat(range_exact(c[k], c[k + 1], 0)) & 0xFF for k in (0, 2, 4)]
                p.colour = hsv_to_colour(h, s, v)
            elif t.mode == 5:
                p.colour = merge_colour(c[0], c[1], f32(RNG.real(1.0)))
            return
        if t.mode == 1:
            p.colour = merge_colour(c[0], c[1], f32(min(p.age / p.life, 1.0)))
        elif t.mode == 2:
            f = min(2.0 * p.age / p.life, 2.0)
            p.colour = merge_colour(c[0], c[1], f32(f)) if f < 1 else merge_colour(c[1], c[2], f32(f - 1.0))

    def create(self, s, x, y, ti, n, colour=None):
        if not (0 <= s < len(self.systems)) or self.type(ti) is None or n <= 0:
            return
        ps = self.systems[s].particles
        if len(ps) + n > MAX_PARTICLES:
            return
        t = self.types[ti]
        for _ in range(n):
            p = Particle()
            p.alive, p.type = 1, ti
            p.x = p.px = f32(x)
            p.y = p.py = f32(y)
            p.speed = random_in_range(t.speed[0], t.speed[1], 0)
            p.direction = random_in_range(t.direction[0], t.direction[1], 0)
            p.orientation = random_in_range(t.orientation[0], t.orientation[1], 0)
            p.life = trunc_sat(range_exact(t.life_min, t.life_max, 0))
            p.age = 0
            self.colour_rule(p, t)
            p.alpha = t.alpha[0]
            p.size = random_in_range(t.size_min, t.size_max, 0)
            p.frame = RNG.int(10000) if t.random_frame else 0
            p.seed = RNG.int(100000)
            if colour is not None:
                p.colour = colour
            ps.append(p)

    @staticmethod
    def emission_count(n):
        if n >= 0:
            return n
        return 1 if math.trunc(RNG.real(1.0) * -n) == 0 else 0

    # ---- update ----
    def update(self, s):
        sysm = self.systems[s]
        ps = sysm.particles
        limit = len(ps) + CHAIN_SLOTS
        i = 0
        while i < len(ps) and i < limit:
            p = ps[i]
            p.age = min(p.age + 1, INT32_MAX)
            t = self.type(p.type)
            if p.age >= p.life:
                p.alive = 0
                if t:
                    n = self.emission_count(t.death_count)
                    if n > 0:
                        self.create(s, p.x, p.y, t.death_type, n)
            if p.alive and t:
                n = self.emission_count(t.step_count)
                if n > 0:
                    if t.step_type == p.type:
                        self.errors += 1
                    else:
                        self.create(s, p.x, p.y, t.step_type, n)
            i += 1
        sysm.particles = ps = [p for p in ps if p.alive]
        for p in ps:
            t = self.type(p.type)
            if not t:
                continue
            p.px, p.py = p.x, p.y
            p.speed = max(f32(p.speed + t.speed[2]), 0.0)
            p.direction = f32(p.direction + t.direction[2])
            p.orientation = f32(p.orientation + t.orientation[2])
            if t.gravity_amount != 0:
                d, g = p.direction * DEG, t.gravity_direction * DEG
                vx = f32(p.speed * math.cos(d) + t.gravity_amount * math.cos(g))
                vy = f32(-p.speed * math.sin(d) - t.gravity_amount * math.sin(g))
                if vx != 0:
                    a = math.atan2(-vy, vx) / DEG
                    p.direction = f32(a - math.floor(a / 360.0) * 360.0)
                elif vy > 0:
                    p.direction = 270.0
                elif vy < 0:
                    p.direction = 90.0
                p.speed = f32(math.sqrt(vx * vx + vy * vy))
            pd = tri(((p.age + 3 * p.seed) % 24) / 6.0) - 1.0
            pss = tri(((p.age + 4 * p.seed) % 20) / 5.0) - 1.0
            dd = (p.direction + t.direction[3] * pd) * DEG
            sp = p.speed + t.speed[3] * pss
            p.x = f32(p.x + sp * math.cos(dd))
            p.y = f32(p.y - sp * math.sin(dd))
            p.size = max(f32(p.size + t.size_change), 0.0)
            self.colour_rule(p, t)
            if p.life > 0:
                f = 2.0 * p.age / p.life
                a0, a1, a2 = t.alpha
                p.alpha = f32(a0 * (1 - f) + a1 * f) if f < 1 else f32(a1 * (2 - f) + a2 * (f - 1))
            else:
                p.alpha = t.alpha[1]
        for k, e in enumerate(sysm.emitters):
            if e.in_use and e.stream_count != 0:
                self.burst(s, k, e.stream_type, e.stream_count)

    def burst(self, s, k, ti, n):
        sysm = self.systems[s]
        e = sysm.emitters[k]
        if n < 0:
            if RNG.int(n) != 0:
                return
            n = 1
        if n == 0 or len(sysm.particles) + n > MAX_PARTICLES:
            return
        line = e.shape == 3
        for _ in range(n):
            while True:
                a = random_in_range(0.0, 1.0, e.dist)
                b = random_in_range(0.0, 1.0, e.dist)
                if e.dist == 2 and not line:
                    if RNG.real(1.0) < 0.5:
                        a = f32(RNG.real(1.0))
                    else:
                        b = f32(RNG.real(1.0))
                if e.shape == 1:
                    ok = (a - 0.5) ** 2 + (b - 0.5) ** 2 <= 0.25
                elif e.shape == 2:
                    ok = abs(a - 0.5) + abs(b - 0.5) <= 0.5
                else:
                    ok = True
                if ok:
                    break
            x0, x1, y0, y1 = e.region
            self.create(s, f32(x0 + a * (x1 - x0)), f32(y0 + (a if line else b) * (y1 - y0)), ti, 1)


# ---- scenarios: each mirrors the C++ scenario of the same name ----

def show(engine, step, systems):
    for s in systems:
        ps = engine.systems[s].particles
        print(f'step {step} system {s} count {len(ps)} errors {engine.errors}')
        for p in ps:
            print(p.line())


def run(engine, steps, systems, start=1):
    for step in range(start, start + steps):
        engine.errors = 0
        for s in systems:
            engine.update(s)
        show(engine, step, systems)


def scenario_life(e):
    a, b = e.create_type(), e.create_type()
    e.types[a].life_min, e.types[a].life_max = 30, 60
    e.types[b].life_min = e.types[b].life_max = 50
    s = e.create_system()
    e.create(s, 1.5, 2.5, a, 300)
    e.create(s, 0.0, 0.0, b, 20)
    show(e, 0, [s])


def scenario_chance(e):
    b, st, d = e.create_type(), e.create_type(), e.create_type()
    e.types[b].life_min = e.types[b].life_max = 2
    e.types[st].life_min = e.types[st].life_max = 100000
    e.types[st].step_type, e.types[st].step_count = b, -4
    e.types[d].life_min = e.types[d].life_max = 1
    e.types[d].death_type, e.types[d].death_count = b, -4
    s1, s2 = e.create_system(), e.create_system()
    e.create(s1, 5.0, 5.0, st, 1)
    k = e.create_emitter(s2)
    e.systems[s2].emitters[k].stream_type, e.systems[s2].emitters[k].stream_count = d, 1
    run(e, 4000, [s1, s2])


def scenario_death(e):
    b, a = e.create_type(), e.create_type()
    e.types[b].life_min = e.types[b].life_max = 1
    e.types[a].life_min = e.types[a].life_max = 3
    e.types[a].death_type, e.types[a].death_count = b, 1
    s = e.create_system()
    e.create(s, 3.0, 4.0, a, 2)
    run(e, 4, [s])


def scenario_self(e):
    a, c = e.create_type(), e.create_type()
    e.types[a].life_min = e.types[a].life_max = 1000
    e.types[a].step_type, e.types[a].step_count = a, 1
    e.types[c].life_min = e.types[c].life_max = 2
    e.types[c].death_type, e.types[c].death_count = c, 1
    s = e.create_system()
    e.create(s, 0.0, 0.0, a, 1)
    e.create(s, 0.0, 0.0, c, 1)
    run(e, 6, [s])


def scenario_destroyed(e):
    a = e.create_type()
    t = e.types[a]
    t.speed = [2.0, 3.0, 0.0, 0.0]
    t.direction = [0.0, 360.0, 0.0, 0.0]
    t.size_change = 0.25
    t.life_min = t.life_max = 20
    t.mode, t.colour[0], t.colour[1] = 1, 0x0000FF, 0xFF0000
    s = e.create_system()
    e.create(s, 50.0, 60.0, a, 3)
    run(e, 5, [s])
    e.destroy_type(a)
    run(e, 5, [s], 6)
    n = e.create_type()
    t = e.types[n]
    t.speed = [1.0, 1.0, 0.5, 0.0]
    t.direction = [90.0, 90.0, 0.0, 0.0]
    run(e, 12, [s], 11)


def scenario_colour(e):
    s = e.create_system()
    made = []
    for mode in range(6):
        k = e.create_type()
        t = e.types[k]
        t.life_min = t.life_max = 10
        t.mode = mode
        if mode == 0:
            t.colour[0] = 0x336699
        elif mode in (1, 5):
            t.colour[0], t.colour[1] = 0x0000FF, 0xFF8000
        elif mode == 2:
            t.colour[0], t.colour[1], t.colour[2] = 0x0000FF, 0x00FF00, 0xFF0000
        else:
            t.colour[:] = [0, 255, 0, 255, 0, 255]
        made.append(k)
    for k in made:
        e.create(s, 0.0, 0.0, k, 40 if e.types[k].mode >= 3 else 2)
        e.create(s, 0.0, 0.0, k, 2, 0x123456)
    show(e, 0, [s])
    run(e, 10, [s])


def scenario_gravity(e):
    a = e.create_type()
    e.types[a].gravity_amount, e.types[a].gravity_direction = 1.0, 270.0
    s = e.create_system()
    e.create(s, 10.0, 10.0, a, 1)
    run(e, 6, [s])


def scenario_motion(e):
    a = e.create_type()
    t = e.types[a]
    t.speed = [1.0, 4.0, -0.05, 1.5]
    t.direction = [0.0, 360.0, 2.0, 20.0]
    t.orientation = [0.0, 90.0, 3.0, 0.0]
    t.size_min, t.size_max, t.size_change = 0.5, 2.0, -0.02
    t.gravity_amount, t.gravity_direction = 0.2, 300.0
    t.life_min, t.life_max = 20, 40
    t.alpha = [1.0, 0.25, 0.0]
    t.random_frame = 1
    s = e.create_system()
    e.create(s, 100.0, 100.0, a, 25)
    run(e, 45, [s])


def scenario_emitters(e):
    a = e.create_type()
    e.types[a].life_min = e.types[a].life_max = 3
    systems = []
    for shape in range(4):
        for dist in range(3):
            s = e.create_system()
            k = e.create_emitter(s)
            em = e.systems[s].emitters[k]
            em.region, em.shape, em.dist = [10.0, 110.0, 20.0, 220.0], shape, dist
            e.burst(s, k, a, 40)
            em.stream_type, em.stream_count = a, (3 if (shape + dist) % 2 else -2)
            systems.append(s)
    show(e, 0, systems)
    run(e, 4, systems)


def histogram():
    def cdf(v):
        return 0.5 * (1 + math.erf(v / math.sqrt(2)))

    total = cdf(3) - cdf(-3)

    def mass(v0, v1):
        return (cdf(v1) - cdf(v0)) / total

    bins = 20
    gauss = [mass(6.0 * k / bins - 3, 6.0 * (k + 1) / bins - 3) for k in range(bins)]
    inverse = []
    for k in range(bins):
        x0, x1 = k / bins, (k + 1) / bins
        ig = mass(6 * x0, 6 * x1) if x1 <= 0.5 else mass(6 * x0 - 6, 6 * x1 - 6)
        inverse.append(0.5 / bins + 0.5 * ig)  # half the points keep the coordinate uniform
    print('hist 1 ' + ' '.join(repr(p) for p in gauss))
    print('hist 2 ' + ' '.join(repr(p) for p in inverse))


SCENARIOS = {
    'life': (11, scenario_life),
    'chance': (12, scenario_chance),
    'death': (13, scenario_death),
    'self': (14, scenario_self),
    'destroyed': (15, scenario_destroyed),
    'colour': (16, scenario_colour),
    'gravity': (17, scenario_gravity),
    'motion': (19, scenario_motion),
    'emitters': (18, scenario_emitters),
}


def main():
    global RNG, USE_COLORSYS
    name = sys.argv[1]
    USE_COLORSYS = '--colorsys' in sys.argv[2:]
    if name == 'histogram':
        histogram()
        return
    seed, body = SCENARIOS[name]
    RNG = Random(seed)
    body(Engine())


if __name__ == '__main__':
    main()
