// Particle systems, their particle arrays and their emitters. Systems live in
// one handle table (first empty slot, else one appended); a particle array
// grows by 100 slots when full, an emitter array doubles.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/allocation_count.h"
#include "base/debug_output.h"
#include "base/free_slot.h"
#include "base/tracking_allocator.h"
#include "data/game_data.h"
#include "physics/particle_effects.h"
#include "physics/particle_engine.h"
#include "world/rooms/layers.h"
#include "world/rooms/room.h"

namespace {

std::vector<ParticleSystem*> systemTable;
size_t firstFreeSystem = 0;  // no free slot lies below it, so making systems without end stays linear

constexpr int32_t kParticleGrowth = 100;

// The depth a layer element sits at: the system's depth truncated into range.
int32_t layerDepthOf(float depth) {
    if (!(depth == depth)) return 0;
    if (depth >= 2147483520.0f) return INT32_MAX;
    if (depth <= -2147483648.0f) return INT32_MIN;
    return int32_t(depth);
}

// Layer mode keeps one element per system on the current room's dynamic layer
// at the system's depth: this drops the element it has and, with place set,
// gives it a new one. With no current room a system has no element until the
// next room is entered.
void refreshLayerElement(int32_t index, ParticleSystem& system, bool place) {
    Room* room = currentRoom;
    if (!gameData.layerMode || !room) return;
    if (system.layerElement != -1) {
        room->destroyLayerElement(system.layerElement, true);
        system.layerElement = -1;
    }
    if (!place) return;
    ParticleSystemElement* element = acquireParticleSystemElement();
    if (!element) return;
    element->systemIndex = index;
    system.layerElement = room->addElementAtDepth(layerDepthOf(system.depth), element, true, true);
}

void freeParticleArray(ParticleSystem& s) {
    countedFree(s.particles);
    s.particles = nullptr;
    s.particleCapacity = 0;
    s.particleCount = 0;
}

void freeEmitterArray(ParticleSystem& s) {
    countedFree(s.emitters);
    s.emitters = nullptr;
    s.emitterCapacity = 0;
    s.emitterCount = 0;
    s.firstFreeEmitter = 0;
}

// Frees particles and emitters and restores the defaults; the layer element is
// left to the caller's layer step.
void clearSystemRecord(ParticleSystem& s) {
    freeParticleArray(s);
    freeEmitterArray(s);
    s.drawOldToNew = 1;
    s.depth = 0;
    s.x = s.y = 0;
    s.autoUpdate = 1;
    s.autoDraw = 1;
}

void resetEmitter(ParticleEmitter& e) {
    e = ParticleEmitter{};
    e.inUse = 1;
}

ParticleEmitter* emitterInUse(int32_t system, int32_t emitter) {
    ParticleSystem* s = findParticleSystem(system);
    if (!s || emitter < 0 || emitter >= s->emitterCount || !s->emitters[emitter].inUse) return nullptr;
    return &s->emitters[emitter];
}

// Checks the system and the type, reserves room and appends n particles (or
// what the update's creation budget leaves of them); the new particles are the
// last of the array. Answers how many were made.
int32_t appendParticles(int32_t system, float x, float y, int32_t type, int32_t n) {
    ParticleSystem* s = findParticleSystem(system);
    if (!s) {
        debugOutputStream.print("Particles not created: particle system %d does not exist\n", system);
        return 0;
    }
    if (!particleTypeExists(type)) {
        debugOutputStream.print("Particles not created: particle type %d does not exist\n", type);
        return 0;
    }
    if (n > 0) n = int32_t(takeParticleCreations(*s, n));
    if (n <= 0 || !reserveParticles(*s, n, false)) return 0;
    for (int32_t k = 0; k < n; ++k) initParticle(*s, x, y, type);
    return n;
}

// The open creation budget: the system whose update runs, what it may still
// make and what it was refused.
struct CreationBudget {
    const ParticleSystem* system = nullptr;
    int64_t left = 0;
    int64_t refused = 0;
};
CreationBudget creationBudget;

}  // namespace

int32_t particleStepCreationLimit = kDefaultParticleStepCreations;

int64_t takeParticleCreations(const ParticleSystem& s, int64_t n, bool consume) {
    CreationBudget& b = creationBudget;
    if (b.system != &s || n <= 0) return n;
    const int64_t allowed = std::min(n, b.left);
    if (consume) b.left -= allowed;
    b.refused += n - allowed;
    return allowed;
}

void beginParticleCreations(const ParticleSystem& s) {
    creationBudget = CreationBudget{&s, std::max<int64_t>(particleStepCreationLimit, 0), 0};
}

int64_t endParticleCreations() {
    const int64_t refused = creationBudget.refused;
    creationBudget = CreationBudget{};
    return refused;
}

bool reserveParticles(ParticleSystem& s, int64_t n, bool burst) {
    const int64_t needed = int64_t(s.particleCount) + n;
    if (needed > kMaxSystemParticles && creationBudget.system == &s) {
        // Within an update the refusal joins the one report of the step.
        creationBudget.refused += n;
        return false;
    }
    if (needed > kMaxSystemParticles) {
        debugOutputStream.print("Particles not created: %lld more would pass the limit of %d in one system\n",
                                static_cast<long long>(n), kMaxSystemParticles);
        return false;
    }
    int64_t capacity = s.particleCapacity;
    if (burst) {
        // A burst grows the array once for all its particles.
        if (capacity <= needed) capacity = needed;
    } else {
        while (capacity < needed) capacity += kParticleGrowth;
    }
    if (capacity == s.particleCapacity) return true;
    // The arrays are counted with the heap: past the memory ceiling the growth is refused.
    void* grown = countedRealloc(s.particles, size_t(capacity) * sizeof(Particle));
    if (!grown) {
        debugOutputStream.print("Particles not created: no memory for %lld particles\n",
                                static_cast<long long>(capacity));
        return false;
    }
    s.particles = static_cast<Particle*>(grown);
    s.particleCapacity = int32_t(capacity);
    return true;
}

ParticleSystem* findParticleSystem(int32_t system) {
    return system >= 0 && size_t(system) < systemTable.size() ? systemTable[size_t(system)] : nullptr;
}

int32_t createParticleSystem() {
    ParticleSystem* s = new ParticleSystem{};
    s->layerElement = -1;
    clearSystemRecord(*s);
    const size_t k = takeFreeSlot(firstFreeSystem, systemTable.size(), [](size_t at) { return !systemTable[at]; });
    if (k == systemTable.size()) systemTable.push_back(nullptr);
    systemTable[k] = s;
    const int32_t index = int32_t(k);
    refreshLayerElement(index, *s, true);
    return index;
}

void clearParticleSystem(int32_t system) {
    ParticleSystem* s = findParticleSystem(system);
    if (!s) return;
    clearSystemRecord(*s);
    refreshLayerElement(system, *s, false);
}

void destroyParticleSystem(int32_t system) {
    ParticleSystem* s = findParticleSystem(system);
    if (!s) return;
    clearParticleSystem(system);
    delete s;
    systemTable[size_t(system)] = nullptr;
    releaseFreeSlot(firstFreeSystem, size_t(system));
    forgetEffectSystem(system);
}

bool particleSystemExists(int32_t system) { return findParticleSystem(system) != nullptr; }

int32_t particleSystemSlots() { return int32_t(systemTable.size()); }

void destroyAllParticleSystems() {
    for (size_t k = 0; k < systemTable.size(); ++k) destroyParticleSystem(int32_t(k));
    systemTable.clear();
    systemTable.shrink_to_fit();
    firstFreeSystem = 0;
}

void setParticleSystemDrawOrder(int32_t system, bool oldToNew) {
    if (ParticleSystem* s = findParticleSystem(system)) s->drawOldToNew = oldToNew;
}

void setParticleSystemDepth(int32_t system, float depth) {
    ParticleSystem* s = findParticleSystem(system);
    if (!s) return;
    s->depth = depth;
    refreshLayerElement(system, *s, true);
}

void setParticleSystemPosition(int32_t system, float x, float y) {
    if (ParticleSystem* s = findParticleSystem(system)) {
        s->x = x;
        s->y = y;
    }
}

void setParticleSystemAutoUpdate(int32_t system, bool on) {
    if (ParticleSystem* s = findParticleSystem(system)) s->autoUpdate = on;
}

void setParticleSystemAutoDraw(int32_t system, bool on) {
    if (ParticleSystem* s = findParticleSystem(system)) s->autoDraw = on;
}

void clearParticles(int32_t system) {
    if (ParticleSystem* s = findParticleSystem(system)) freeParticleArray(*s);
}

int32_t particleCount(int32_t system) {
    const ParticleSystem* s = findParticleSystem(system);
    return s ? s->particleCount : 0;
}

void createParticles(int32_t system, float x, float y, int32_t type, int32_t n) {
    (void)appendParticles(system, x, y, type, n);
}

void createParticlesColoured(int32_t system, float x, float y, int32_t type, uint32_t colour, int32_t n) {
    n = appendParticles(system, x, y, type, n);
    if (n <= 0) return;
    ParticleSystem* s = findParticleSystem(system);
    for (int32_t k = s->particleCount - n; k < s->particleCount; ++k) s->particles[k].colour = colour;
}

// A free slot is looked for from the lowest one that may be free, and a full
// array doubles: making many emitters costs no scan of all of them.
int32_t createEmitter(int32_t system) {
    ParticleSystem* s = findParticleSystem(system);
    if (!s) return -1;
    const int32_t k = takeFreeSlot(s->firstFreeEmitter, s->emitterCount, [s](int32_t at) { return !s->emitters[at].inUse; });
    if (k < s->emitterCount) {
        resetEmitter(s->emitters[k]);
        return k;
    }
    if (s->emitterCount == s->emitterCapacity) {
        if (s->emitterCapacity >= INT32_MAX / 2) return -1;
        const int32_t capacity = std::max(8, s->emitterCapacity * 2);
        void* grown = countedRealloc(s->emitters, size_t(capacity) * sizeof(ParticleEmitter));
        if (!grown) return -1;
        s->emitters = static_cast<ParticleEmitter*>(grown);
        s->emitterCapacity = capacity;
    }
    resetEmitter(s->emitters[s->emitterCount]);
    s->firstFreeEmitter = ++s->emitterCount;
    return s->emitterCount - 1;
}

void destroyEmitter(int32_t system, int32_t emitter) {
    if (ParticleEmitter* e = emitterInUse(system, emitter)) {
        e->inUse = 0;
        ParticleSystem* s = findParticleSystem(system);
        releaseFreeSlot(s->firstFreeEmitter, emitter);
    }
}

void destroyAllEmitters(int32_t system) {
    if (ParticleSystem* s = findParticleSystem(system)) freeEmitterArray(*s);
}

bool particleEmitterExists(int32_t system, int32_t emitter) { return emitterInUse(system, emitter) != nullptr; }

void clearEmitter(int32_t system, int32_t emitter) {
    if (ParticleEmitter* e = emitterInUse(system, emitter)) resetEmitter(*e);
}

void setEmitterRegion(int32_t system, int32_t emitter, float xMin, float xMax, float yMin, float yMax, int32_t shape,
                      int32_t distribution) {
    ParticleEmitter* e = emitterInUse(system, emitter);
    if (!e) return;
    e->xMin = xMin;
    e->xMax = xMax;
    e->yMin = yMin;
    e->yMax = yMax;
    e->shape = shape;
    e->distribution = distribution;
}

void setEmitterStream(int32_t system, int32_t emitter, int32_t type, int32_t count) {
    ParticleSystem* s = findParticleSystem(system);
    if (!s) {
        debugOutputStream.print("Emitter stream not set: particle system %d does not exist\n", system);
        return;
    }
    if (emitter < 0 || emitter >= s->emitterCount) {
        debugOutputStream.print("Emitter stream not set: emitter %d does not exist in particle system %d\n", emitter,
                                system);
        return;
    }
    s->emitters[emitter].streamType = type;
    s->emitters[emitter].streamCount = count;
}

void attachParticleSystemsToRoom() {
    for (size_t k = 0; k < systemTable.size(); ++k)
        if (ParticleSystem* s = systemTable[k]; s && s->layerElement == -1) refreshLayerElement(int32_t(k), *s, true);
}

void detachParticleSystemsFromRoom() {
    for (ParticleSystem* s : systemTable)
        if (s) refreshLayerElement(0, *s, false);
}

void resetParticleModule() {
    destroyAllParticleTypes();
    destroyAllParticleSystems();
}

void shutdownParticles() {
    for (ParticleSystem* s : systemTable) {
        if (!s) continue;
        freeParticleArray(*s);
        freeEmitterArray(*s);
    }
    destroyAllParticleTypes();
    destroyAllParticleSystems();
    destroyParticleShapeTextures();
}
