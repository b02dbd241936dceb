// Particle birth, the per-step update (age, move, change, stream) and emitter
// bursts. Random numbers come only from the game's generator, and the order of
// the draws is part of the behaviour: the same seed replays the same particles.
#include <cmath>
#include <cstdint>
#include <numbers>

#include "base/debug_output.h"
#include "graphics/draw2d/colour.h"
#include "graphics/scene/layer_element_drawing.h"
#include "physics/particle_effects.h"
#include "physics/particle_engine.h"
#include "vm/builtins/well_random.h"
#include "vm/loop/interpreter.h"
#include "vm/profile_sections.h"
#include "vm/runtime_error.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/room_transitions.h"

namespace {

// Carries particles from birth to removal. An update ages them and runs their emissions, packs the
// survivors to the front, moves and changes them, and then lets the streaming emitters add more.
// New particles pass through createParticles, which can reallocate the array, so a pointer into it
// must be taken again after such a call. A creation budget is open for the length of one update,
// and what it refuses is reported once at the end. Angles are degrees with the sine negated, so 90
// points to smaller y.
constexpr double kDegreesToRadians = std::numbers::pi / 180.0;

// Truncation toward zero that saturates at the int32 ends; NaN gives 0 (a plain
// cast of either is undefined).
int32_t truncateSaturated(double v) {
    // Only NaN differs from itself.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

// The low byte of a channel drawn from its range.
uint8_t drawChannel(int32_t min, int32_t max) {
    // Values outside a byte wrap instead of clamping: 300 becomes 44 and -1 becomes 255.
    return uint8_t(uint32_t(truncateSaturated(randomInRangeExact(min, max, 0))) & 0xFF);
}

// A triangle wave over [0, 4): up from 0 to 2, back down to 0.
double triangle(double v) { return v <= 2.0 ? v : 4.0 - v; }

// How many particles an emission count makes this time: n when positive, and
// for a negative n one with chance 1 in |n|.
int32_t emissionCount(int32_t n) {
    if (n >= 0) return n;
    // For n = -4 a draw of 0.2 gives 0.8, truncated to 0, so one particle; 0.25 gives 1 and none.
    // Negating after the conversion to double avoids overflow at the lowest int32.
    return std::trunc(randomReal(1.0) * -double(n)) == 0.0 ? 1 : 0;
}

// Tests a point of the unit square, before it is stretched over the region. The point (0.1, 0.1)
// fails both tests: 0.32 is above 0.25 for the ellipse, 0.8 above 0.5 for the diamond.
bool shapeAccepts(int32_t shape, double a, double b) {
    switch (shape) {
        case int32_t(EmitterShape::Ellipse): return (a - 0.5) * (a - 0.5) + (b - 0.5) * (b - 0.5) <= 0.25;
        case int32_t(EmitterShape::Diamond): return std::fabs(a - 0.5) + std::fabs(b - 0.5) <= 0.5;
        default: return true;  // rectangle, line and unknown shapes
    }
}

// Ages every particle, running death and step emissions; particles made here
// are appended and aged in the same pass. The update's creation budget bounds
// the particles made, and so the slots visited.
void ageParticles(int32_t index, ParticleSystem& s) {
    for (int32_t i = 0; i < s.particleCount; ++i) {
        Particle* p = &s.particles[i];
        // Stops at the top, since signed overflow is undefined.
        if (p->age < INT32_MAX) ++p->age;
        const ParticleType* t = findParticleType(p->type);
        // Copied now because the death emission below can move the array and leave p dangling.
        const float x = p->x, y = p->y;
        if (p->age >= p->life) {
            // The slot stays in place until compactParticles, so the indices of this loop hold.
            // The cleared flag also keeps a dying particle from its step emission.
            p->alive = 0;
            if (t) {
                const int32_t n = emissionCount(t->deathCount);
                // The death type may be the particle's own. A child with a life of 1 or less then
                // dies later in this same pass and emits again, until the creation budget runs
                // out.
                if (n > 0) createParticles(index, x, y, t->deathType, n);
            }
        }
        p = &s.particles[i];  // emission may have moved the array
        if (p->alive && t) {
            const int32_t n = emissionCount(t->stepCount);
            if (n > 0) {
                // A child of the same type would be visited later in this pass and emit in its
                // turn, so this case is refused.
                if (t->stepType == p->type)
                    raiseRuntimeError("A particle type cannot emit itself every step", false);
                else
                    createParticles(index, x, y, t->stepType, n);
            }
        }
    }
}

// Live records move to the front in their order.
void compactParticles(ParticleSystem& s) {
    int32_t w = 0;
    for (int32_t r = 0; r < s.particleCount; ++r) {
        if (!s.particles[r].alive) continue;
        // w never passes r, so no record is overwritten before it has been read.
        if (w != r) s.particles[w] = s.particles[r];
        ++w;
    }
    s.particleCount = w;
}

void moveParticle(Particle& p, const ParticleType& t) {
    p.previousX = p.x;
    p.previousY = p.y;
    p.speed = float(double(p.speed) + double(t.speedChange));
    // Clamped before gravity is added, so a slowing particle stops instead of reversing.
    if (p.speed < 0) p.speed = 0;
    p.direction = float(double(p.direction) + double(t.directionChange));
    p.orientation = float(double(p.orientation) + double(t.orientationChange));
    // Speed and direction are rebuilt from the summed velocity. Speed 3 at 0 degrees with gravity
    // 4 at 270 gives the vector (3, 4): speed 5, direction about 306.9.
    if (t.gravityAmount != 0) {
        const double d = double(p.direction) * kDegreesToRadians;
        const double g = double(t.gravityDirection) * kDegreesToRadians;
        const double vx = double(p.speed) * std::cos(d) + double(t.gravityAmount) * std::cos(g);
        const double vy = -double(p.speed) * std::sin(d) - double(t.gravityAmount) * std::sin(g);
        vectorToSpeedDirection(float(vx), float(vy), p.direction, p.speed);
    }
    // 64 bits, because an age near the int32 limit plus a multiple of the seed would overflow.
    const int64_t age = p.age, seed = p.seed;
    // A wave from -1 to 1 and back in 24 steps: with seed 0 it is -1 at age 0, 0 at 6 and 1 at 12.
    // The seed shifts the phase, so particles do not sway in unison. The speed wave below takes 20
    // steps.
    const double pd = triangle(double((age + 3 * seed) % 24) / 6.0) - 1.0;
    const double ps = triangle(double((age + 4 * seed) % 20) / 5.0) - 1.0;
    // The wiggle enters only this step's displacement and is not stored, so it does not build up.
    // A wiggle larger than the speed can make the step go backwards.
    const double direction = (double(p.direction) + double(t.directionWiggle) * pd) * kDegreesToRadians;
    const double speed = double(p.speed) + double(t.speedWiggle) * ps;
    p.x = float(double(p.x) + speed * std::cos(direction));
    p.y = float(double(p.y) - speed * std::sin(direction));
}

void changeParticle(Particle& p, const ParticleType& t) {
    p.size = float(double(p.size) + double(t.sizeChange));
    if (p.size < 0) p.size = 0;
    updateParticleColour(p, t);
    if (p.life > 0) {
        // f is 1 at half the life. At age 75 of 100 it is 1.5, which gives equal parts of the
        // middle and end alpha.
        const double f = 2.0 * double(p.age) / double(p.life);
        p.alpha = f < 1.0 ? float(double(t.alphaStart) * (1.0 - f) + double(t.alphaMiddle) * f)
                          : float(double(t.alphaMiddle) * (2.0 - f) + double(t.alphaEnd) * (f - 1.0));
    } else {
        p.alpha = t.alphaMiddle;
    }
}

}  // namespace

double randomInRangeExact(double min, double max, int32_t distribution) {
    const double range = max - min;
    // An empty or reversed range gives min and uses no random number, which matters for replaying
    // a seed.
    if (range <= 0) return min;
    if (distribution == int32_t(EmitterDistribution::Gaussian) ||
        distribution == int32_t(EmitterDistribution::InverseGaussian)) {
        double v;
        // Rejection sampling: a value near 0 is kept more often than one far out. Each try uses
        // two random numbers, so the count per call varies.
        do {
            v = (randomReal(1.0) - 0.5) * kRangeGaussianWidth;
        } while (!(randomReal(1.0) < std::exp(-kRangeGaussianWeight * v * v)));
        if (distribution == int32_t(EmitterDistribution::Gaussian))
            return min + (v + kRangeGaussianWidth / 2) / kRangeGaussianWidth * range;
        // Moves the lower half above the upper one, so the peak at 0 splits between both ends of
        // the range: v at -0.1 of the width lands at 0.9, v at 0.1 stays at 0.1.
        if (v < 0) v += kRangeGaussianWidth;
        return min + v / kRangeGaussianWidth * range;
    }
    return min + randomReal(1.0) * range;
}

float randomInRange(float min, float max, int32_t distribution) {
    return float(randomInRangeExact(min, max, distribution));
}

// A zero vector leaves direction as it was, so a particle brought to rest keeps its heading; speed
// is written in every case.
void vectorToSpeedDirection(float vx, float vy, float& direction, float& speed) {
    const double x = vx, y = vy;
    if (x != 0) {
        const double d = std::atan2(-y, x) / kDegreesToRadians;
        // Wraps the angle into one turn from 0: the vector (1, 1) gives -45 and so 315.
        direction = float(d - std::floor(d / 360.0) * 360.0);
    } else if (y > 0) {
        direction = 270;
    } else if (y < 0) {
        direction = 90;
    }
    speed = float(std::sqrt(x * x + y * y));
}

void speedDirectionToVector(float direction, float length, float& vx, float& vy) {
    const double d = double(direction) * kDegreesToRadians;
    vx = float(double(length) * std::cos(d));
    vy = float(-double(length) * std::sin(d));
}

void updateParticleColour(Particle& p, const ParticleType& t) {
    const int32_t* c = t.colourParams;
    // The birth case, where modes with random colours draw them once. Later calls change only
    // modes Two and Three. A life of 0 or less also ends here, ahead of the divisions by life.
    if (p.age <= 0 || p.life <= 0) {
        switch (t.colourMode) {
            case int32_t(ParticleColourMode::One):
            case int32_t(ParticleColourMode::Two):
            case int32_t(ParticleColourMode::Three): p.colour = uint32_t(c[0]); break;
            case int32_t(ParticleColourMode::Rgb): {
                // Separate statements fix the order of the draws as red, green, blue; within one
                // expression the compiler could choose another.
                const uint32_t r = drawChannel(c[0], c[1]);
                const uint32_t g = drawChannel(c[2], c[3]);
                const uint32_t b = drawChannel(c[4], c[5]);
                p.colour = b << 16 | g << 8 | r;
                break;
            }
            case int32_t(ParticleColourMode::Hsv): {
                uint8_t hsv[3];
                hsv[0] = drawChannel(c[0], c[1]);
                hsv[1] = drawChannel(c[2], c[3]);
                hsv[2] = drawChannel(c[4], c[5]);
                p.colour = hsvToColour(hsv);
                break;
            }
            case int32_t(ParticleColourMode::Mix):
                p.colour = mergeColour(uint32_t(c[0]), uint32_t(c[1]), float(randomReal(1.0)));
                break;
            default: break;
        }
        return;
    }
    if (t.colourMode == int32_t(ParticleColourMode::Two)) {
        const double f = std::fmin(double(p.age) / double(p.life), 1.0);
        p.colour = mergeColour(uint32_t(c[0]), uint32_t(c[1]), float(f));
    } else if (t.colourMode == int32_t(ParticleColourMode::Three)) {
        // Below 1 the colour runs from the first to the second, above it from the second to the
        // third: age 75 of 100 gives 1.5, halfway along the second part.
        const double f = std::fmin(2.0 * double(p.age) / double(p.life), 2.0);
        p.colour = f < 1.0 ? mergeColour(uint32_t(c[0]), uint32_t(c[1]), float(f))
                           : mergeColour(uint32_t(c[1]), uint32_t(c[2]), float(f - 1.0));
    }
}

Particle& initParticle(ParticleSystem& system, float x, float y, int32_t type) {
    // Nothing is checked here: the caller must have reserved the slot and made sure the type
    // exists, as appendParticles does. The slot may still hold a removed particle's data.
    Particle& p = system.particles[system.particleCount++];
    const ParticleType& t = *findParticleType(type);
    p.alive = 1;
    p.type = type;
    p.x = p.previousX = x;
    p.y = p.previousY = y;
    p.speed = randomInRange(t.speedMin, t.speedMax, 0);
    p.direction = randomInRange(t.directionMin, t.directionMax, 0);
    p.orientation = randomInRange(t.orientationMin, t.orientationMax, 0);
    p.life = truncateSaturated(randomInRangeExact(t.lifeMin, t.lifeMax, 0));
    // Age and life must be set before the colour call, or a stale age could skip the birth
    // colours.
    p.age = 0;
    updateParticleColour(p, t);
    p.alpha = t.alphaStart;
    p.size = randomInRange(t.sizeMin, t.sizeMax, 0);
    p.frameOffset = t.randomFrame ? randomInt(10000) : 0;
    p.seed = randomInt(100000);
    return p;
}

void updateParticleSystem(int32_t index) {
    ParticleSystem* s = findParticleSystem(index);
    if (!s) return;
    beginParticleCreations(*s);
    ageParticles(index, *s);
    // Packing before the emitters run lets their particles reuse the slots of the dead. Stream
    // particles are added after the motion pass, so they stay at their birth point until the next
    // update.
    compactParticles(*s);
    // Motion and change draw no random numbers for a live particle of an
    // existing type, so one pass does both.
    for (int32_t i = 0; i < s->particleCount; ++i) {
        Particle& p = s->particles[i];
        const ParticleType* t = findParticleType(p.type);
        if (!t) continue;
        moveParticle(p, *t);
        changeParticle(p, *t);
    }
    for (int32_t k = 0; k < s->emitterCount; ++k) {
        const ParticleEmitter& e = s->emitters[k];
        if (e.inUse && e.streamCount != 0) emitParticles(index, k, e.streamType, e.streamCount);
    }
    if (const int64_t refused = endParticleCreations())
        debugOutputStream.print("Particle system %d: %lld particles not created this step (at most %d per step)\n",
                                index, static_cast<long long>(refused), particleStepCreationLimit);
}

void updateParticleSystems() {
    const InterpreterHooks& h = interpreterHooks;
    // Both section hooks are required up front, so a section that is begun can also be ended.
    const bool profiled = h.profilerOn && h.profilerOn() && h.beginProfilerSection && h.endProfilerSection;
    if (profiled) h.beginProfilerSection(kProfileEngineStep, kProfileParticles);
    for (int32_t k = 0; k < particleSystemSlots(); ++k) {
        const ParticleSystem* s = findParticleSystem(k);
        if (s && s->autoUpdate) updateParticleSystem(k);
    }
    if (profiled) h.endProfilerSection();
}

void emitParticles(int32_t system, int32_t emitter, int32_t type, int32_t n) {
    ParticleSystem* s = findParticleSystem(system);
    if (!s || emitter < 0 || emitter >= s->emitterCount || !s->emitters[emitter].inUse) return;
    // A negative count makes one particle when the draw is 0 and none otherwise.
    if (n < 0) {
        if (randomInt(n) != 0) return;
        n = 1;
    }
    // Only looks at the budget, since createParticles takes from it below and taking here would
    // charge twice. With 3 left and 5 asked for, 2 are noted as refused and the loop makes 3.
    if (n > 0) n = int32_t(takeParticleCreations(*s, n, false));
    if (n <= 0 || !reserveParticles(*s, n, true)) return;
    const ParticleEmitter e = s->emitters[emitter];
    // A line uses a for both coordinates, which puts the points on the region's diagonal. b is
    // still drawn, so it uses up random numbers all the same.
    const bool line = e.shape == int32_t(EmitterShape::Line);
    const bool coin = e.distribution == int32_t(EmitterDistribution::InverseGaussian) && !line;
    for (int32_t k = 0; k < n; ++k) {
        float a, b;
        // Points outside the shape are thrown away and drawn again, so the random numbers used
        // depend on the shape.
        do {
            a = randomInRange(0, 1, e.distribution);
            b = randomInRange(0, 1, e.distribution);
            // Half the points keep one coordinate uniform: they gather along the edges.
            if (coin) {
                if (randomReal(1.0) < 0.5)
                    a = float(randomReal(1.0));
                else
                    b = float(randomReal(1.0));
            }
        } while (!shapeAccepts(e.shape, a, b));
        const double x = double(e.xMin) + double(a) * (double(e.xMax) - double(e.xMin));
        const double y = double(e.yMin) + double(line ? a : b) * (double(e.yMax) - double(e.yMin));
        // Made one at a time, so each particle's birth draws come between its position draws and
        // those of the next.
        createParticles(system, float(x), float(y), type, 1);
    }
}

void installParticleHooks() {
    frameLoopHooks.updateParticleSystems = updateParticleSystems;
    ParticleDrawingHooks& d = particleDrawingHooks;
    d.drawParticleSystemIfAutomatic = drawParticleSystemIfAutomatic;
    d.highestParticleDepth = highestParticleDepth;
    d.nextParticleDepthBelow = nextParticleDepthBelow;
    d.drawParticleSystemsAtDepth = drawParticleSystemsAtDepth;
    gameRunHooks.clearEffectParticles = clearEffectParticles;
    gameRunHooks.attachParticleSystemsToRoom = attachParticleSystemsToRoom;
    gameRunHooks.detachParticleSystemsFromRoom = detachParticleSystemsFromRoom;
    installActionParticleHooks();
}
