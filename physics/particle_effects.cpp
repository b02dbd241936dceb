// The ready-made effects, built from ordinary particle types and systems.
// Speeds and per-step changes scale by the speed factor F and lives divide by
// it, so an effect lasts the same real time at any game speed above 30.
#include "physics/particle_effects.h"

#include <algorithm>
#include <cmath>

#include "data/game_data.h"
#include "physics/particle_engine.h"
#include "vm/builtins/well_random.h"
#include "world/loop/frame_tick.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/room.h"

namespace {

// ---- the stored constants: [size] is small, medium, large ----
struct Range {
    float min, max;
};
constexpr float kSmallExplosionSpeed = 2.0f;  // kind 0 small: a fixed speed of 2F
struct EffectConstants {
    // The two depths: lower behind every instance (another in layer mode, where
    // a huge depth would also pass the background layers), upper in front.
    float lowerDepth = 100000.0f;
    float lowerLayerDepth = 15000.0f;
    float upperDepth = -100000.0f;

    // Kind 0, explosion: first type (the burst) and second type (the dark puff).
    float burstSize[3] = {0.1f, 0.3f, 0.4f};
    float burstSizeStep[3] = {0.02f, 0.03f, 0.03f};
    float burstSpeed[3] = {0.0f, 4.0f, 6.0f};  // small uses kSmallExplosionSpeed
    float burstSpeedChange[3] = {-0.1f, -0.18f, -0.2f};
    float burstAlpha[3] = {0.6f, 0.5f, 0.4f};
    Range burstLife[3] = {{10, 15}, {25, 30}, {30, 40}};
    float puffSize[3] = {0.3f, 0.6f, 1.0f};
    float puffSizeStep[3] = {0.01f, 0.02f, 0.03f};
    float puffAlpha[3] = {0.4f, 0.4f, 0.4f};
    float puffLife[3] = {15, 25, 30};

    // Kinds 1 (ring) and 2 (ellipse): the size grows from 0.
    float ringSizeStep[3] = {0.08f, 0.1f, 0.12f};
    Range ringLife[3] = {{10, 12}, {13, 15}, {18, 20}};
    float ellipseYScale[3] = {0.5f, 0.5f, 0.5f};

    // Kind 3, firework: one type for every size.
    Range fireworkSize = {0.1f, 0.2f};
    float fireworkSpeedMax = 3.0f;  // from F/2
    float fireworkAlphaEnd = 0.4f;
    Range fireworkLife = {15, 25};
    float fireworkGravity = 0.1f;
    int32_t fireworkCount[3] = {75, 150, 250};

    // Kinds 4 (smoke) and 5 (rising smoke), scattered over m x m around the point.
    Range smokeSize[3] = {{0.1f, 0.2f}, {0.2f, 0.4f}, {0.4f, 0.6f}};
    float smokeSizeStep[3] = {0.005f, 0.005f, 0.01f};
    float smokeAlpha[3] = {0.5f, 0.5f, 0.5f};
    float smokeLife[3] = {25, 30, 40};
    Range risingSpeed[3] = {{0.3f, 0.6f}, {0.4f, 0.8f}, {0.5f, 1.0f}};
    int32_t smokeCount[3] = {6, 11, 16};
    int32_t smokeSpread[3] = {10, 30, 60};

    // Kinds 6 (star), 7 (spark) and 8 (flare): shrinking, turned at random.
    Range glintSize[3] = {{0.2f, 0.3f}, {0.4f, 0.5f}, {0.6f, 0.8f}};
    float glintSizeStep[3] = {-0.01f, -0.02f, -0.03f};
    float glintLife[3] = {20, 30, 40};

    // Kind 9, cloud: flattened, fading in and out.
    float cloudSize[3] = {1.5f, 3.0f, 5.0f};
    float cloudYScale[3] = {0.5f, 0.5f, 0.5f};
    float cloudAlpha[3] = {0.3f, 0.3f, 0.3f};  // the middle alpha; start and end 0
    float cloudLife[3] = {100, 100, 100};

    // Kind 10, rain: across the room from a band above its top.
    Range rainSize = {0.2f, 0.3f};
    float rainSpeed = 7.0f;
    float rainDirection = 260.0f;
    float rainAlpha = 0.4f;
    float rainLifeFactor = 0.2f;  // of the room height
    float rainWidthFactor = 1.2f;  // of the room width
    float rainBand = 30.0f;
    int32_t rainCount[3] = {2, 5, 9};

    // Kind 11, snow: placed like rain, shifted left.
    Range snowSize = {0.1f, 0.25f};
    float snowAlpha = 0.6f;
    Range snowSpeed = {2.5f, 3.0f};
    Range snowDirection = {240.0f, 300.0f};
    float snowDirectionWiggle = 20.0f;
    float snowLifeFactor = 0.5f;  // of the room height
    float snowShift = 60.0f;
    int32_t snowCount[3] = {1, 3, 7};
};
constexpr EffectConstants kFx;

// Where each kind's types sit among the 35: kind 0 two per size, kind 3 three
// (the middle one used), kinds 10 and 11 one each, the others one per size.
constexpr int32_t kFirstType[12] = {0, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 34};

int32_t lowerSystem = -1;
int32_t upperSystem = -1;
int32_t types[kEffectTypeCount];

int32_t sizeIndex(int32_t size) { return size == 0 ? 0 : size == 2 ? 2 : 1; }

// A life in steps divided by the factor, rounded to the nearest integer.
int32_t lifeSteps(double steps, float f) {
    const double v = std::round(steps / double(f));
    return v >= 2147483647.0 ? INT32_MAX : v <= 0 ? 0 : int32_t(v);
}

void setLife(int32_t t, Range life, float f) { setParticleTypeLife(t, lifeSteps(life.min, f), lifeSteps(life.max, f)); }
void setFixedLife(int32_t t, double life, float f) {
    const int32_t steps = lifeSteps(life, f);
    setParticleTypeLife(t, steps, steps);
}

void emit(int32_t system, float x, float y, int32_t type, uint32_t colour, int32_t n) {
    createParticlesColoured(system, x, y, type, colour, n);
}

// Kinds 4 and 5: each particle at a random offset within m / 2 of the point.
void emitScattered(int32_t system, float x, float y, int32_t type, uint32_t colour, int32_t n, int32_t m) {
    for (int32_t k = 0; k < n; ++k) {
        const float px = x + float(randomInt(m) - m / 2);
        const float py = y + float(randomInt(m) - m / 2);
        emit(system, px, py, type, colour, 1);
    }
}

// Kinds 10 and 11: across the room's width, in a band above its top.
void emitAcrossRoom(int32_t system, const Room& room, float shift, int32_t type, uint32_t colour, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const float px = float(randomReal(1.0) * kFx.rainWidthFactor * room.width) - shift;
        const float py = float(randomReal(kFx.rainBand)) - kFx.rainBand;
        emit(system, px, py, type, colour, 1);
    }
}

}  // namespace

float effectSpeedFactorFor(double targetRate, double measuredRate) {
    if (!(targetRate > 30.0) || !(measuredRate > 30.0)) return 1.0f;
    return float(30.0 / std::min(targetRate, measuredRate));
}

float effectSpeedFactor() {
    double target = double(kDefaultFrameRate);
    if (gameData.layerMode && frameLoopHooks.timerRate) target = frameLoopHooks.timerRate();
    else if (currentRoom) target = currentRoom->speed;
    return effectSpeedFactorFor(target, frameTickState.framesPerSecond);
}

int32_t effectSystem(bool lower) { return lower ? lowerSystem : upperSystem; }

int32_t effectType(int32_t n) {
    return particleEffectTypesMade && n >= 0 && n < kEffectTypeCount ? types[n] : -1;
}

void forgetEffectSystem(int32_t system) {
    if (system == lowerSystem) lowerSystem = -1;
    if (system == upperSystem) upperSystem = -1;
}

void ensureEffectSystems() {
    if (!particleSystemExists(lowerSystem)) {
        lowerSystem = createParticleSystem();
        setParticleSystemDepth(lowerSystem, gameData.layerMode ? kFx.lowerLayerDepth : kFx.lowerDepth);
    }
    if (!particleSystemExists(upperSystem)) {
        upperSystem = createParticleSystem();
        setParticleSystemDepth(upperSystem, kFx.upperDepth);
    }
    if (!particleEffectTypesMade) {
        for (int32_t& t : types) t = createParticleType();
        particleEffectTypesMade = true;
    }
}

void clearEffectParticles() {
    if (particleSystemExists(lowerSystem)) clearParticles(lowerSystem);
    if (particleSystemExists(upperSystem)) clearParticles(upperSystem);
}

void createEffect(bool lower, int32_t kind, float x, float y, int32_t size, uint32_t colour) {
    ensureEffectSystems();
    const int32_t system = lower ? lowerSystem : upperSystem;
    if (kind < 0 || kind > 11) return;
    const float f = effectSpeedFactor();
    const int32_t s = sizeIndex(size);
    const int32_t first = kFirstType[kind];
    switch (kind) {
    case 0: {
        const int32_t burst = types[first + 2 * s], puff = types[first + 2 * s + 1];
        setParticleTypeShape(burst, 10);
        setParticleTypeSize(burst, kFx.burstSize[s], kFx.burstSize[s], f * kFx.burstSizeStep[s], 0);
        setParticleTypeOrientation(burst, 0, 360, 0, 0, false);
        setParticleTypeDirection(burst, 0, 360, 0, 0);
        const float speed = s == 0 ? kSmallExplosionSpeed * f : f * kFx.burstSpeed[s];
        setParticleTypeSpeed(burst, speed, speed, f * kFx.burstSpeedChange[s], 0);
        setParticleTypeAlpha2(burst, kFx.burstAlpha[s], 0);
        setLife(burst, kFx.burstLife[s], f);
        setParticleTypeShape(puff, 10);
        setParticleTypeSize(puff, kFx.puffSize[s], kFx.puffSize[s], f * kFx.puffSizeStep[s], 0);
        setParticleTypeOrientation(puff, 0, 360, 0, 0, false);
        setParticleTypeAlpha2(puff, kFx.puffAlpha[s], 0);
        setFixedLife(puff, kFx.puffLife[s], f);
        emit(system, x, y, burst, colour, 20);
        emit(system, x, y, puff, 0, 1);
        return;
    }
    case 1:
    case 2: {
        const int32_t t = types[first + s];
        setParticleTypeShape(t, 6);
        setParticleTypeSize(t, 0, 0, f * kFx.ringSizeStep[s], 0);
        setParticleTypeAlpha2(t, 1, 0);
        setLife(t, kFx.ringLife[s], f);
        if (kind == 2) setParticleTypeScale(t, 1, kFx.ellipseYScale[s]);
        emit(system, x, y, t, colour, 1);
        return;
    }
    case 3: {
        const int32_t t = types[first + 1];
        setParticleTypeShape(t, 8);
        setParticleTypeSize(t, kFx.fireworkSize.min, kFx.fireworkSize.max, 0, 0);
        setParticleTypeSpeed(t, f * 0.5f, f * kFx.fireworkSpeedMax, 0, 0);
        setParticleTypeDirection(t, 0, 360, 0, 0);
        setParticleTypeAlpha2(t, 1, kFx.fireworkAlphaEnd);
        setLife(t, kFx.fireworkLife, f);
        setParticleTypeGravity(t, f * kFx.fireworkGravity, 270);
        emit(system, x, y, t, colour, kFx.fireworkCount[s]);
        return;
    }
    case 4:
    case 5: {
        const int32_t t = types[first + s];
        setParticleTypeShape(t, 10);
        setParticleTypeSize(t, kFx.smokeSize[s].min, kFx.smokeSize[s].max, f * kFx.smokeSizeStep[s], 0);
        setParticleTypeAlpha2(t, kFx.smokeAlpha[s], 0);
        setFixedLife(t, kFx.smokeLife[s], f);
        if (kind == 5) {
            setParticleTypeSpeed(t, f * kFx.risingSpeed[s].min, f * kFx.risingSpeed[s].max, 0, 0);
            setParticleTypeDirection(t, 90, 90, 0, 0);
        }
        emitScattered(system, x, y, t, colour, kFx.smokeCount[s], kFx.smokeSpread[s]);
        return;
    }
    case 6:
    case 7:
    case 8: {
        static constexpr int32_t kShape[3] = {4, 9, 8};
        const int32_t t = types[first + s];
        setParticleTypeShape(t, kShape[kind - 6]);
        setParticleTypeSize(t, kFx.glintSize[s].min, kFx.glintSize[s].max, f * kFx.glintSizeStep[s], 0);
        setParticleTypeOrientation(t, 0, 360, 0, 0, false);
        setFixedLife(t, kFx.glintLife[s], f);
        emit(system, x, y, t, colour, 1);
        return;
    }
    case 9: {
        const int32_t t = types[first + s];
        setParticleTypeShape(t, 10);
        setParticleTypeSize(t, kFx.cloudSize[s], kFx.cloudSize[s], 0, 0);
        setParticleTypeScale(t, 1, kFx.cloudYScale[s]);
        setParticleTypeAlpha3(t, 0, kFx.cloudAlpha[s], 0);
        setFixedLife(t, kFx.cloudLife[s], f);
        emit(system, x, y, t, colour, 1);
        return;
    }
    case 10:
    case 11: {
        // These cross the current room: with none there is nothing to cross.
        const Room* room = currentRoom;
        if (!room) return;
        const int32_t t = types[first];
        if (kind == 10) {
            setParticleTypeShape(t, 3);
            setParticleTypeSize(t, kFx.rainSize.min, kFx.rainSize.max, 0, 0);
            setParticleTypeOrientation(t, 0, 0, 0, 0, true);
            setParticleTypeSpeed(t, f * kFx.rainSpeed, f * kFx.rainSpeed, 0, 0);
            setParticleTypeDirection(t, kFx.rainDirection, kFx.rainDirection, 0, 0);
            setParticleTypeAlpha1(t, kFx.rainAlpha);
            setFixedLife(t, double(room->height) * kFx.rainLifeFactor, f);
            emitAcrossRoom(system, *room, 0, t, colour, kFx.rainCount[s]);
        } else {
            setParticleTypeShape(t, 13);
            setParticleTypeSize(t, kFx.snowSize.min, kFx.snowSize.max, 0, 0);
            setParticleTypeAlpha1(t, kFx.snowAlpha);
            setParticleTypeOrientation(t, 0, 360, 0, 0, false);
            setParticleTypeSpeed(t, f * kFx.snowSpeed.min, f * kFx.snowSpeed.max, 0, 0);
            setParticleTypeDirection(t, kFx.snowDirection.min, kFx.snowDirection.max, 0, kFx.snowDirectionWiggle);
            setFixedLife(t, double(room->height) * kFx.snowLifeFactor, f);
            emitAcrossRoom(system, *room, kFx.snowShift, t, colour, kFx.snowCount[s]);
        }
        return;
    }
    default: return;
    }
}
