// Particle types: records in one handle table, where creation takes the first
// empty slot or else appends exactly one.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/free_slot.h"
#include "base/tracking_allocator.h"
#include "physics/particle_engine.h"

// Stores the particle types and sets their fields for the rest of the engine. The table owns its
// records, and a record's index is the handle callers hold; destroying a type leaves a null entry,
// so other handles keep their meaning. Setters reach the record through findParticleType and do
// nothing when it gives null. Particles keep only the handle and the update looks the type up
// again each step, so new change, gravity and alpha settings also reach living particles, while
// ranges such as life or speed matter at birth.
bool particleEffectTypesMade = false;

namespace {

// A null entry is a free slot. Records are allocated one by one, so a ParticleType pointer stays
// good when the vector grows.
std::vector<ParticleType*> typeTable;
size_t firstFreeType = 0;  // no free slot lies below it, so making types without end stays linear

constexpr uint32_t kWhite = 0x00FFFFFF;

// The defaults of a new or reset type; the additive flag and colour parameters
// 4 to 6 are left as they are.
void applyTypeDefaults(ParticleType& t) {
    t.sprite = -1;
    t.animate = 1;
    t.stretch = 0;
    t.randomFrame = 0;
    t.shape = 0;
    t.sizeMin = t.sizeMax = 1;
    t.sizeChange = t.sizeWiggle = 0;
    t.xScale = t.yScale = 1;
    // Equal ends make the birth draw return the minimum without using a random number, so a
    // default particle dies at age 100.
    t.lifeMin = t.lifeMax = 100;
    // A count of 0 emits nothing, so type 0, which is a valid handle, is not used by default.
    t.deathType = t.deathCount = 0;
    t.stepType = t.stepCount = 0;
    t.speedMin = t.speedMax = t.speedChange = t.speedWiggle = 0;
    t.directionMin = t.directionMax = t.directionChange = t.directionWiggle = 0;
    t.gravityAmount = 0;
    // Degrees, with the sine subtracted from y: 270 pulls towards larger y. It has no effect while
    // the amount is 0.
    t.gravityDirection = 270;
    t.orientationMin = t.orientationMax = t.orientationChange = t.orientationWiggle = 0;
    t.orientationRelative = 0;
    t.colourMode = int32_t(ParticleColourMode::One);
    t.colourParams[0] = t.colourParams[1] = t.colourParams[2] = int32_t(kWhite);
    t.alphaStart = t.alphaMiddle = t.alphaEnd = 1;
}

// Accepts the null of a failed lookup. Only the first count entries are written; older values
// behind them go unread, because updateParticleColour reads just the entries its mode needs.
void setColours(ParticleType* t, ParticleColourMode mode, int32_t count, const int32_t* values) {
    if (!t) return;
    t->colourMode = int32_t(mode);
    for (int32_t k = 0; k < count; ++k) t->colourParams[k] = values[k];
}

}  // namespace

ParticleType* findParticleType(int32_t type) {
    return type >= 0 && size_t(type) < typeTable.size() ? typeTable[size_t(type)] : nullptr;
}

int32_t createParticleType() {
    // The braces give the fields that applyTypeDefaults skips a defined value.
    ParticleType* t = new ParticleType{};
    applyTypeDefaults(*t);
    // A result equal to the table size means no slot was free: with three types and no gap it is
    // 3, and the push makes index 3 valid.
    const size_t k = takeFreeSlot(firstFreeType, typeTable.size(), [](size_t at) { return !typeTable[at]; });
    if (k == typeTable.size()) typeTable.push_back(nullptr);
    typeTable[k] = t;
    return int32_t(k);
}

// Particles of this type are left alone: they still age and die, but no longer move or emit. If a
// later type takes the slot, they follow that one.
void destroyParticleType(int32_t type) {
    ParticleType* t = findParticleType(type);
    if (!t) return;
    applyTypeDefaults(*t);
    delete t;
    typeTable[size_t(type)] = nullptr;
    // Keeps firstFreeType from lying above the slot just emptied, which later searches would
    // otherwise miss.
    releaseFreeSlot(firstFreeType, size_t(type));
}

void resetParticleType(int32_t type) {
    if (ParticleType* t = findParticleType(type)) applyTypeDefaults(*t);
}

bool particleTypeExists(int32_t type) { return findParticleType(type) != nullptr; }

// Counts empty slots too, so a loop up to this number must test each handle.
int32_t particleTypeSlots() { return int32_t(typeTable.size()); }

void destroyAllParticleTypes() {
    for (ParticleType* t : typeTable) delete t;
    typeTable.clear();
    typeTable.shrink_to_fit();
    firstFreeType = 0;
    particleEffectTypesMade = false;
}

void setParticleTypeShape(int32_t type, int32_t shape) {
    if (ParticleType* t = findParticleType(type)) {
        t->shape = shape;
        // A shape replaces the sprite, whereas setting a sprite leaves the shape value as it was.
        t->sprite = -1;
    }
}

void setParticleTypeSprite(int32_t type, int32_t sprite, bool animate, bool stretch, bool randomFrame) {
    if (ParticleType* t = findParticleType(type)) {
        t->sprite = sprite;
        t->animate = animate;
        t->stretch = stretch;
        t->randomFrame = randomFrame;
    }
}

void setParticleTypeSize(int32_t type, float min, float max, float change, float wiggle) {
    if (ParticleType* t = findParticleType(type)) {
        t->sizeMin = min;
        t->sizeMax = max;
        t->sizeChange = change;
        t->sizeWiggle = wiggle;
    }
}

void setParticleTypeScale(int32_t type, float x, float y) {
    if (ParticleType* t = findParticleType(type)) {
        t->xScale = x;
        t->yScale = y;
    }
}

// The drawn life is truncated: between 10 and 20 a draw of 0.55 gives 15.5 and so 15. With a life
// of 1 or less a particle dies the first time it is aged.
void setParticleTypeLife(int32_t type, int32_t min, int32_t max) {
    if (ParticleType* t = findParticleType(type)) {
        t->lifeMin = min;
        t->lifeMax = max;
    }
}

// A negative count is a chance: -4 emits one particle in about a quarter of the steps. The emitted
// type must differ from this one, or ageParticles raises an error instead of emitting.
void setParticleTypeStepEmission(int32_t type, int32_t count, int32_t emittedType) {
    if (ParticleType* t = findParticleType(type)) {
        t->stepCount = count;
        t->stepType = emittedType;
    }
}

void setParticleTypeDeathEmission(int32_t type, int32_t count, int32_t emittedType) {
    if (ParticleType* t = findParticleType(type)) {
        t->deathCount = count;
        t->deathType = emittedType;
    }
}

void setParticleTypeSpeed(int32_t type, float min, float max, float change, float wiggle) {
    if (ParticleType* t = findParticleType(type)) {
        t->speedMin = min;
        t->speedMax = max;
        t->speedChange = change;
        t->speedWiggle = wiggle;
    }
}

void setParticleTypeDirection(int32_t type, float min, float max, float change, float wiggle) {
    if (ParticleType* t = findParticleType(type)) {
        t->directionMin = min;
        t->directionMax = max;
        t->directionChange = change;
        t->directionWiggle = wiggle;
    }
}

void setParticleTypeOrientation(int32_t type, float min, float max, float change, float wiggle, bool relative) {
    if (ParticleType* t = findParticleType(type)) {
        t->orientationMin = min;
        t->orientationMax = max;
        t->orientationChange = change;
        t->orientationWiggle = wiggle;
        t->orientationRelative = relative;
    }
}

void setParticleTypeGravity(int32_t type, float amount, float direction) {
    if (ParticleType* t = findParticleType(type)) {
        t->gravityAmount = amount;
        t->gravityDirection = direction;
    }
}

void setParticleTypeColour1(int32_t type, uint32_t c1) {
    // The cast keeps the bits, and updateParticleColour casts back.
    const int32_t v[] = {int32_t(c1)};
    setColours(findParticleType(type), ParticleColourMode::One, 1, v);
}

void setParticleTypeColour2(int32_t type, uint32_t c1, uint32_t c2) {
    const int32_t v[] = {int32_t(c1), int32_t(c2)};
    setColours(findParticleType(type), ParticleColourMode::Two, 2, v);
}

void setParticleTypeColour3(int32_t type, uint32_t c1, uint32_t c2, uint32_t c3) {
    const int32_t v[] = {int32_t(c1), int32_t(c2), int32_t(c3)};
    setColours(findParticleType(type), ParticleColourMode::Three, 3, v);
}

void setParticleTypeColourRgb(int32_t type, int32_t rMin, int32_t rMax, int32_t gMin, int32_t gMax, int32_t bMin,
                              int32_t bMax) {
    const int32_t v[] = {rMin, rMax, gMin, gMax, bMin, bMax};
    setColours(findParticleType(type), ParticleColourMode::Rgb, 6, v);
}

void setParticleTypeColourHsv(int32_t type, int32_t hMin, int32_t hMax, int32_t sMin, int32_t sMax, int32_t vMin,
                              int32_t vMax) {
    const int32_t v[] = {hMin, hMax, sMin, sMax, vMin, vMax};
    setColours(findParticleType(type), ParticleColourMode::Hsv, 6, v);
}

// The blend is drawn once at birth and then kept, unlike mode Two, which runs from c1 to c2 over
// the life.
void setParticleTypeColourMix(int32_t type, uint32_t c1, uint32_t c2) {
    const int32_t v[] = {int32_t(c1), int32_t(c2)};
    setColours(findParticleType(type), ParticleColourMode::Mix, 2, v);
}

void setParticleTypeAlpha1(int32_t type, float alpha) { setParticleTypeAlpha3(type, alpha, alpha, alpha); }

void setParticleTypeAlpha2(int32_t type, float start, float end) {
    // The midpoint turns the two-part fade into one straight line: from 1 to 0 the middle is 0.5,
    // and a quarter through the life the alpha is 0.75.
    setParticleTypeAlpha3(type, start, float((double(start) + double(end)) * 0.5), end);
}

void setParticleTypeAlpha3(int32_t type, float start, float middle, float end) {
    if (ParticleType* t = findParticleType(type)) {
        t->alphaStart = start;
        t->alphaMiddle = middle;
        t->alphaEnd = end;
    }
}

void setParticleTypeBlend(int32_t type, bool additive) {
    if (ParticleType* t = findParticleType(type)) t->additive = additive;
}
