#pragma once
// The particle engine: particle types describe how particles look and behave,
// particle systems hold the particles, emitters feed systems from regions.
// Positions are room pixels, angles degrees counter-clockwise (0 right, screen
// y down), times game steps, colours 0x00BBGGRR. Main thread only.
#include <cstddef>
#include <cstdint>

#include "base/tracking_allocator.h"

enum class ParticleColourMode : int32_t { One = 0, Two = 1, Three = 2, Rgb = 3, Hsv = 4, Mix = 5 };
enum class EmitterDistribution : int32_t { Linear = 0, Gaussian = 1, InverseGaussian = 2 };
enum class EmitterShape : int32_t { Rectangle = 0, Ellipse = 1, Diamond = 2, Line = 3 };

struct ParticleType {
    int32_t sprite;  // drawn instead of the shape when it exists; -1 none
    uint8_t animate;
    uint8_t stretch;
    uint8_t randomFrame;
    int32_t shape;  // 0..13
    float sizeMin, sizeMax;
    float sizeChange;
    float sizeWiggle;
    float xScale, yScale;
    int32_t lifeMin, lifeMax;
    int32_t deathType;
    int32_t deathCount;  // negative n: one particle with chance 1 in |n|
    int32_t stepType;
    int32_t stepCount;  // the same for every step of a live particle
    float speedMin, speedMax, speedChange, speedWiggle;
    float directionMin, directionMax, directionChange, directionWiggle;
    float gravityAmount;
    float gravityDirection;
    float orientationMin, orientationMax, orientationChange, orientationWiggle;
    uint8_t orientationRelative;
    int32_t colourMode;  // ParticleColourMode
    // Mode 0: c1; 1: c1, c2; 2: c1, c2, c3; 3: red, green, blue ranges;
    // 4: hue, saturation, value ranges; 5: c1, c2.
    int32_t colourParams[6];
    float alphaStart, alphaMiddle, alphaEnd;
    uint8_t additive;
};

struct Particle {
    uint8_t alive;
    int32_t type;
    int32_t age;
    int32_t life;
    float x, y;  // relative to the system position
    float previousX, previousY;
    float speed;
    float direction;
    float orientation;  // before wiggle and the relative direction
    uint32_t colour;
    float alpha;
    float size;  // before wiggle
    int32_t frameOffset;
    int32_t seed;  // 0..99999: phase of the wiggles
};

struct ParticleEmitter {
    uint8_t inUse;
    int32_t streamCount;  // per step; negative n: one particle with chance 1 in |n|
    float xMin, xMax, yMin, yMax;
    int32_t distribution;  // EmitterDistribution
    int32_t shape;         // EmitterShape
    int32_t streamType;
};

struct ParticleSystem {
    int32_t particleCapacity;
    Particle* particles;  // 0..particleCount-1 live, oldest first; later slots stale
    int32_t particleCount;
    int32_t emitterCapacity;
    ParticleEmitter* emitters;
    int32_t emitterCount;      // slots made so far; the array has room for emitterCapacity
    int32_t firstFreeEmitter;  // no free slot below it
    uint8_t drawOldToNew;
    float depth;
    float x, y;  // added to every particle when drawing
    uint8_t autoUpdate;
    uint8_t autoDraw;
    int32_t layerElement;  // -1 none
};

// Set while the ready-made effects' particle types exist; destroyAllParticleTypes clears it.
extern bool particleEffectTypesMade;

// The most particles one system holds; a creation that would pass it creates nothing.
constexpr int32_t kMaxSystemParticles = 16777216;
// Particles one update of a system may create (death and step emissions and
// emitter streams together). Past it the update's further creations are
// refused and counted, and one line reports the count: emission chains that
// never end stay bounded. A setting; tests lower it.
constexpr int32_t kDefaultParticleStepCreations = 100000;
extern int32_t particleStepCreationLimit;

// ---- particle types (an invalid or empty index: no effect) ----
int32_t createParticleType();
void destroyParticleType(int32_t type);
void resetParticleType(int32_t type);
bool particleTypeExists(int32_t type);
// The record of an existing type, else null.
ParticleType* findParticleType(int32_t type);
void setParticleTypeShape(int32_t type, int32_t shape);
void setParticleTypeSprite(int32_t type, int32_t sprite, bool animate, bool stretch, bool randomFrame);
void setParticleTypeSize(int32_t type, float min, float max, float change, float wiggle);
void setParticleTypeScale(int32_t type, float x, float y);
void setParticleTypeLife(int32_t type, int32_t min, int32_t max);
void setParticleTypeStepEmission(int32_t type, int32_t count, int32_t emittedType);
void setParticleTypeDeathEmission(int32_t type, int32_t count, int32_t emittedType);
void setParticleTypeSpeed(int32_t type, float min, float max, float change, float wiggle);
void setParticleTypeDirection(int32_t type, float min, float max, float change, float wiggle);
void setParticleTypeOrientation(int32_t type, float min, float max, float change, float wiggle, bool relative);
void setParticleTypeGravity(int32_t type, float amount, float direction);
void setParticleTypeColour1(int32_t type, uint32_t c1);
void setParticleTypeColour2(int32_t type, uint32_t c1, uint32_t c2);
void setParticleTypeColour3(int32_t type, uint32_t c1, uint32_t c2, uint32_t c3);
void setParticleTypeColourRgb(int32_t type, int32_t rMin, int32_t rMax, int32_t gMin, int32_t gMax, int32_t bMin,
                              int32_t bMax);
void setParticleTypeColourHsv(int32_t type, int32_t hMin, int32_t hMax, int32_t sMin, int32_t sMax, int32_t vMin,
                              int32_t vMax);
void setParticleTypeColourMix(int32_t type, uint32_t c1, uint32_t c2);
void setParticleTypeAlpha1(int32_t type, float alpha);
void setParticleTypeAlpha2(int32_t type, float start, float end);
void setParticleTypeAlpha3(int32_t type, float start, float middle, float end);
void setParticleTypeBlend(int32_t type, bool additive);
void destroyAllParticleTypes();
// Slots of the type table, empty ones included.
int32_t particleTypeSlots();

// ---- particle systems (an invalid or empty index: no effect, queries 0 or false) ----
int32_t createParticleSystem();
void destroyParticleSystem(int32_t system);
bool particleSystemExists(int32_t system);
// The record of an existing system, else null.
ParticleSystem* findParticleSystem(int32_t system);
void clearParticleSystem(int32_t system);
void setParticleSystemDrawOrder(int32_t system, bool oldToNew);
void setParticleSystemDepth(int32_t system, float depth);
void setParticleSystemPosition(int32_t system, float x, float y);
void setParticleSystemAutoUpdate(int32_t system, bool on);
void setParticleSystemAutoDraw(int32_t system, bool on);
void clearParticles(int32_t system);
int32_t particleCount(int32_t system);
void createParticles(int32_t system, float x, float y, int32_t type, int32_t n);
void createParticlesColoured(int32_t system, float x, float y, int32_t type, uint32_t colour, int32_t n);
void destroyAllParticleSystems();
// Slots of the system table, empty ones included.
int32_t particleSystemSlots();

// ---- emitters ----
int32_t createEmitter(int32_t system);  // -1 for an invalid system
void destroyEmitter(int32_t system, int32_t emitter);
void destroyAllEmitters(int32_t system);
bool particleEmitterExists(int32_t system, int32_t emitter);
void clearEmitter(int32_t system, int32_t emitter);
void setEmitterRegion(int32_t system, int32_t emitter, float xMin, float xMax, float yMin, float yMax, int32_t shape,
                      int32_t distribution);
void setEmitterStream(int32_t system, int32_t emitter, int32_t type, int32_t count);
void emitParticles(int32_t system, int32_t emitter, int32_t type, int32_t n);

// ---- the update step ----
void updateParticleSystem(int32_t system);
// Every existing system with automatic update, in index order (the game step's particle phase).
void updateParticleSystems();

// ---- drawing (physics/particle_drawing.cpp) ----
// Shape textures: 0..13 the shapes, 14 the opaque white square.
constexpr int32_t kParticleShapeCount = 14;
constexpr int32_t kParticleTextureCount = 15;
// The side of a shape's nominal square in pixels, before size and scale.
constexpr float kParticleNominalSide = 64.0f;
// Angles below this (degrees) draw unrotated; depths closer than it (depth
// units) count as one depth in the legacy interleave.
constexpr float kParticleTolerance = 0.001f;
// Makes the 15 textures (after the render device exists and a frame has begun).
void createParticleShapeTextures();
// Destroys the 15 textures; the white texture's global is forgotten too.
void destroyParticleShapeTextures();
struct DeviceTexture;
DeviceTexture* particleShapeTexture(int32_t index);
// The white texture, kept apart from the table; particle drawing does not use it.
extern DeviceTexture* particleWhiteTexture;
void drawParticleSystem(int32_t system);
void drawParticleSystemIfAutomatic(int32_t system);
// The legacy depth interleave over existing automatically drawn systems:
// kNoParticleDepth (graphics/scene/room_drawing.h) when there is none.
float highestParticleDepth();
float nextParticleDepthBelow(float depth);
void drawParticleSystemsAtDepth(float depth);

// ---- rooms (layer mode: one element per system on the current room) ----
void attachParticleSystemsToRoom();
void detachParticleSystemsFromRoom();

// ---- module ----
// Empties both tables (module initialisation).
void resetParticleModule();
// Frees the particles and emitters of every system, then every type and system.
void shutdownParticles();
// Hands updateParticleSystems to the game step (world/loop/loop_hooks.h), the
// drawing hooks to graphics/scene/ and the room hooks to room transitions.
void installParticleHooks();
// Hands the particle and effect actions the engine (run by installParticleHooks).
void installActionParticleHooks();

// ---- support ----
// Gaussian width and weight of randomInRange: the bell is cut at three standard deviations.
constexpr double kRangeGaussianWidth = 6.0;
constexpr double kRangeGaussianWeight = 0.5;
float randomInRange(float min, float max, int32_t distribution);
// The same draw kept in double precision: lives and colour channels truncate it,
// so a float rounding up can never reach the top of their range.
double randomInRangeExact(double min, double max, int32_t distribution);
// Direction in [0, 360) and speed of a vector; a zero vector keeps the direction.
void vectorToSpeedDirection(float vx, float vy, float& direction, float& speed);
void speedDirectionToVector(float direction, float length, float& vx, float& vy);
// Appends one particle initialised at (x, y); the system must have room (internal).
Particle& initParticle(ParticleSystem& system, float x, float y, int32_t type);
// Sets a particle's colour by its type's mode: the creation rule when age or
// life is not positive, else the rule over the life.
void updateParticleColour(Particle& particle, const ParticleType& type);
// Grows the particle array so that n more particles fit, by the engine's growth
// rule (bursts grow once to count + n); false, with a debug-output line, when the
// count would pass kMaxSystemParticles or memory runs out.
bool reserveParticles(ParticleSystem& system, int64_t n, bool burst);
// The creation budget of one system's update (updateParticleSystem opens and
// closes it): within it, the share of n particles the system may still make;
// the rest are counted as refused. Outside an update, n. A burst asks without
// consuming: its particles are then made (and counted) one by one.
int64_t takeParticleCreations(const ParticleSystem& system, int64_t n, bool consume = true);
void beginParticleCreations(const ParticleSystem& system);
// Closes the budget; the number of particles it refused.
int64_t endParticleCreations();
