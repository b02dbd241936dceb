// Physics particles and particle groups of a world: conversions between room
// units and the solver's metres, the pending group definition and shape, the
// group slots, buffer dumps and sprite drawing.
#include "physics/physics_particles.h"

#include <box2d/b2_circle_shape.h>
#include <box2d/b2_polygon_shape.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/device/vertex_layouts.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/textures/texture_table.h"
#include "io/buffer.h"
#include "physics/physics_checks.h"
#include "physics/physics_world.h"
#include "vm/runtime_error.h"

namespace {

// alpha x 255 truncated into a byte; NaN counts as 0.
uint8_t alphaByte(float alpha) {
    // Both bounds are tested before the cast, because converting a float outside 0 to 255 to a
    // byte is undefined. NaN fails both comparisons and falls through to 0; an alpha of 0.5 gives
    // 127.5 and so 127.
    const float scaled = alpha * 255.0f;
    return scaled >= 255.0f ? 255 : scaled > 0.0f ? uint8_t(scaled) : 0;
}

// Takes the low three bytes of the colour, lowest first; bits 24 to 31 are ignored, since the
// alpha comes from its own argument.
ParticleColour colourBytes(uint32_t colour, float alpha) {
    return ParticleColour{uint8_t(colour & 0xFF), uint8_t(colour >> 8 & 0xFF), uint8_t(colour >> 16 & 0xFF),
                          alphaByte(alpha)};
}

// Each byte is widened before its shift: an alpha of 128 or more moved up 24 bits would not fit a
// signed int. Alpha 255 with red 255 and no green or blue packs to 0xFFFF0000.
uint32_t argb(const ParticleColour& c) {
    return uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b);
}

// A particle's or group's place and speed (metres, metres per second) within
// the ranges the solver's sums hold.
bool particleMotionUsable(const b2Vec2& position, const b2Vec2& velocity, const char* operation) {
    // Both vectors are already in metres here, so callers must scale room units first. The
    // position is tested first, and a failure of either gives the same report.
    return physicsCheck(within(position, PhysicsMaxPosition) && within(velocity, PhysicsMaxSpeed),
                        "position within 1e7 m, speed within 1e7", operation);
}

// A group shape's radius or half extent in metres.
bool particleShapeUsable(float size, const char* operation) {
    return physicsCheck(withinPositive(size, PhysicsMaxLength), "shape sizes within 1e5 m", operation);
}

}  // namespace

// Gives the world a fresh solver and resets the pending definition, shape and slots to empty. The
// old groups go first, while the solver that owns them and the slot list still exist; assigning
// the new solver then frees the old one.
void PhysicsWorld::attachParticles() {
    destroyAllParticleGroups();
    particles = std::make_unique<ParticleSolver>();
    // Called by the solver when a group goes, so that no slot keeps a dangling pointer. The slot
    // is cleared only if it still holds this very group, because callers here may have emptied it
    // beforehand. The callback captures this world, so the world must stay at its address while
    // the solver lives.
    particles->onGroupRemoved = [this](ParticleGroup* g) {
        if (g->slot >= 0 && g->slot < int32_t(groups.size()) && groups[size_t(g->slot)] == g)
            groups[size_t(g->slot)] = nullptr;
    };
    groupDefinition = ParticleGroupDefinition{};
    groupShapeKind = ParticleShapeKind::None;
    groupPolygon.clear();
    groups.clear();
}

void PhysicsWorld::destroyAllParticleGroups() {
    if (!particles) return;
    // The loop holds a reference into the slot list while the removal callback may write null to
    // the same slot. That works because the callback never resizes the list; the list keeps its
    // length and ends up all null.
    for (ParticleGroup*& g : groups) {
        if (g) particles->destroyGroup(g);
        g = nullptr;
    }
}

int32_t PhysicsWorld::createParticle(uint32_t flags, float x, float y, float vx, float vy, uint32_t colour, float alpha,
                                     int32_t key) {
    ParticleDefinition d;
    d.flags = flags;
    // Room units times the scale give metres: with a scale of 0.1, x = 50 becomes 5 m. The range
    // check runs on the scaled values, and a refused particle returns -1 before the solver is
    // touched.
    d.position.Set(x * scale, y * scale);
    d.velocity.Set(vx * scale, vy * scale);
    if (!particleMotionUsable(d.position, d.velocity, "physics particle")) return -1;
    d.colour = colourBytes(colour, alpha);
    d.userData = key;
    return particles->createParticle(d);
}

bool PhysicsWorld::destroyParticle(int32_t index) {
    if (index < 0 || index >= particles->count()) return false;
    particles->destroyParticle(index);
    return true;
}

void PhysicsWorld::destroyParticlesInCircle(float x, float y, float r) {
    b2CircleShape circle;
    // A negative radius counts as its size. The shape stays centred on its own origin and the
    // transform carries it to the place.
    circle.m_radius = std::fabs(r * scale);
    particles->destroyParticlesInShape(circle, b2Transform(b2Vec2(x * scale, y * scale), b2Rot(0)));
}

void PhysicsWorld::destroyParticlesInBox(float x, float y, float hw, float hh) {
    const float w = std::fabs(hw * scale), h = std::fabs(hh * scale);
    // Written as a negated test so that NaN is turned away along with a zero extent; such a box
    // destroys nothing.
    if (!(w > 0 && h > 0)) return;
    b2PolygonShape box;
    box.SetAsBox(w, h);
    particles->destroyParticlesInShape(box, b2Transform(b2Vec2(x * scale, y * scale), b2Rot(0)));
}

void PhysicsWorld::destroyParticlesInPolygon(const b2Vec2* points, int32_t n) {
    // The clamp keeps the copy below inside its fixed array; points past the limit are ignored.
    // Fewer than three points, or a hull that fails the check, leave every particle alone without
    // an error.
    n = std::min(n, GroupPolygonMaxPoints);
    if (n < 3) return;
    b2Vec2 scaled[GroupPolygonMaxPoints];
    for (int32_t k = 0; k < n; ++k) scaled[k] = scale * points[k];
    if (!polygonHullUsable(scaled, n)) return;
    b2PolygonShape polygon;
    // The library builds the convex hull of the points, so a dent in the outline is covered too.
    // The points are already world positions, hence the identity transform.
    polygon.Set(scaled, n);
    b2Transform identity;
    identity.SetIdentity();
    particles->destroyParticlesInShape(polygon, identity);
}

// A particle already destroyed stays destroyed: new flags keep its zombie bit.
void PhysicsWorld::setParticleFlags(int32_t index, uint32_t flags) {
    if (index < 0 || index >= particles->count()) return;
    // The reference lets the old word be read for its zombie bit and then replaced. All other old
    // bits are dropped, so callers pass the full set of flags they want.
    uint32_t& word = particles->flags[size_t(index)];
    word = flags | (word & ParticleFlag::Zombie);
}

// A key of 0 selects every particle, so particles whose own key is 0 cannot be picked out alone.
// Going through setParticleFlags keeps the zombie bit here as well.
void PhysicsWorld::setParticleFlagsByKey(int32_t key, uint32_t flags) {
    for (int32_t i = 0; i < particles->count(); ++i)
        if (key == 0 || particles->userData[size_t(i)] == key) setParticleFlags(i, flags);
}

// ---------------------------------------------------------------- groups

bool PhysicsWorld::setGroupDefinition(uint32_t flags, uint32_t groupFlags, float x, float y, float angle, float vx,
                                      float vy, float angularVelocity, uint32_t colour, float alpha, float strength,
                                      int32_t key) {
    // Filled in as a local and copied to the pending definition only after every check passes, so
    // a refused call leaves the earlier definition in force.
    ParticleGroupDefinition d;
    d.flags = flags;
    d.groupFlags = groupFlags;
    d.position.Set(x * scale, y * scale);
    // Degrees become radians with the sign turned, in double before narrowing: 90 gives about
    // -1.5708.
    d.angle = float(-double(angle) * DegreesToRadians);
    d.linearVelocity.Set(vx * scale, vy * scale);
    d.angularVelocity = float(double(angularVelocity) * DegreesToRadians);
    d.colour = colourBytes(colour, alpha);
    d.strength = strength;
    d.destroyAutomatically = true;
    d.userData = key;
    const char* operation = "physics particle group definition";
    // The checks stop at the first failure, so a call with several bad values reports one error.
    if (!particleMotionUsable(d.position, d.linearVelocity, operation) ||
        !physicsCheck(finite(d.angle) && within(d.angularVelocity, PhysicsMaxSpeed) &&
                          withinPositive(strength, PhysicsMaxMaterial),
                      "a finite angle, angular speed within 1e7, 0 <= strength <= 1e6", operation))
        return false;
    groupDefinition = d;
    return true;
}

bool PhysicsWorld::setGroupCircle(float r) {
    // The sign of the radius is dropped. The check comes before any member changes, so a refused
    // radius keeps the previous shape; an accepted one discards the polygon points.
    const float radius = std::fabs(r * scale);
    if (!particleShapeUsable(radius, "physics particle group circle")) return false;
    groupPolygon.clear();
    groupShapeKind = ParticleShapeKind::Circle;
    groupCircleRadius = radius;
    return true;
}

bool PhysicsWorld::setGroupBox(float hw, float hh) {
    // A zero half extent becomes 1 before scaling; a negative one counts as its size.
    const float w = std::fabs((hw == 0 ? 1.0f : hw) * scale), h = std::fabs((hh == 0 ? 1.0f : hh) * scale);
    const char* operation = "physics particle group box";
    if (!particleShapeUsable(w, operation) || !particleShapeUsable(h, operation)) return false;
    groupShapeKind = ParticleShapeKind::Polygon;
    // A box is kept as a four point polygon around the origin; with a scale of 0.1, half extents
    // of 0 and -20 become 0.1 m and 2 m. Since the kind is then Polygon, a later addGroupPoint
    // adds to these corners unless setGroupPolygon empties the list first.
    groupPolygon = {b2Vec2(-w, -h), b2Vec2(w, -h), b2Vec2(w, h), b2Vec2(-w, h)};
    return true;
}

// Starts an empty outline, and has to come before the addGroupPoint calls that fill it. Until
// three usable points are in, createParticleGroup returns -1.
void PhysicsWorld::setGroupPolygon() {
    groupShapeKind = ParticleShapeKind::Polygon;
    groupPolygon.clear();
}

bool PhysicsWorld::addGroupPoint(float x, float y) {
    const b2Vec2 point(x * scale, y * scale);
    // The range is checked before the shape kind, so a bad point is reported even when no polygon
    // is being built.
    if (!physicsCheck(within(point, PhysicsMaxLength), "points within 1e5 m", "physics particle group point"))
        return false;
    // A point that has no polygon to join, or that exceeds the limit, is dropped but still returns
    // true; false means only that its range was refused.
    if (groupShapeKind != ParticleShapeKind::Polygon || int32_t(groupPolygon.size()) >= GroupPolygonMaxPoints)
        return true;
    groupPolygon.push_back(point);
    return true;
}

// Builds a group from the pending definition and shape and returns its slot, or -1. Neither
// pending part is consumed, so calling again makes another group from the same settings.
int32_t PhysicsWorld::createParticleGroup() {
    // Both shapes live at function scope because the pointer to the chosen one must outlast the
    // branch that sets it.
    b2CircleShape circle;
    b2PolygonShape polygon;
    const b2Shape* shape = nullptr;
    if (groupShapeKind == ParticleShapeKind::Circle) {
        circle.m_radius = groupCircleRadius;
        shape = &circle;
    } else if (groupShapeKind == ParticleShapeKind::Polygon) {
        // The library cannot fill fewer than 3 points or a hull with no area.
        const int32_t n = int32_t(groupPolygon.size());
        if (n < 3 || !polygonHullUsable(groupPolygon.data(), n)) return -1;
        polygon.Set(groupPolygon.data(), n);
        shape = &polygon;
    }
    if (!shape) return -1;  // the position and angle were checked finite as they were set
    bool truncated = false;
    ParticleGroup* g = particles->createGroup(groupDefinition, *shape, truncated);
    // Running out of room is reported as a non-fatal error and does not end the call: a group that
    // was made with fewer particles still gets a slot.
    if (truncated) {
        const std::string message = "A physics particle group stopped at " + std::to_string(particles->count()) +
                                    " particles: the world holds no more";
        (void)showError(message.c_str(), false);
    }
    if (!g) return -1;
    int32_t slot = -1;
    // The lowest empty slot is used first, so a number a script kept from a removed group can
    // later name a different one.
    for (size_t k = 0; k < groups.size(); ++k)
        if (!groups[k]) {
            slot = int32_t(k);
            break;
        }
    if (slot < 0) {
        slot = int32_t(groups.size());
        // Grows by about half, and the added 3 lets an empty list grow at all: the sizes run 0, 1,
        // 3, 6, 10. The old size is the first new index, so it is a valid slot after the resize.
        groups.resize((3 * groups.size() + 3) / 2, nullptr);
    }
    // List and group must name each other: the removal callback finds the slot through the group
    // and compares the pointer stored there.
    groups[size_t(slot)] = g;
    g->slot = slot;
    return slot;
}

// Null both for a number out of range and for an empty slot. The group methods that take a slot
// rely on this instead of testing the range themselves.
ParticleGroup* PhysicsWorld::groupAt(int32_t slot) const {
    return slot >= 0 && slot < int32_t(groups.size()) ? groups[size_t(slot)] : nullptr;
}

void PhysicsWorld::joinParticleGroups(int32_t a, int32_t b) {
    ParticleGroup* ga = groupAt(a);
    ParticleGroup* gb = groupAt(b);
    // Joining a group to itself is ignored, as the next step would empty the slot of the group
    // meant to survive.
    if (!ga || !gb || ga == gb) return;
    // Slot b is emptied before the solver call, so a removal callback for that group finds nothing
    // to clear. Slot a is left as it is and names the joined group: joining 0 and 2 leaves 0 in
    // use and 2 free.
    groups[size_t(b)] = nullptr;
    particles->joinGroups(ga, gb);
}

void PhysicsWorld::destroyParticleGroup(int32_t slot) {
    if (ParticleGroup* g = groupAt(slot)) {
        // The slot is emptied first, so it is free whatever the solver does next, and the callback
        // finds no match.
        groups[size_t(slot)] = nullptr;
        particles->destroyGroup(g);
    }
}

void PhysicsWorld::setGroupFlags(int32_t slot, uint32_t flags) {
    // Replaces the whole word, so flags to be kept must be passed again.
    if (ParticleGroup* g = groupAt(slot)) g->groupFlags = flags;
}

uint32_t PhysicsWorld::groupFlags(int32_t slot) const {
    const ParticleGroup* g = groupAt(slot);
    // A 0 can mean an empty slot as well as a group without flags.
    return g ? g->groupFlags : 0;
}

int32_t PhysicsWorld::groupParticleCount(int32_t slot) const {
    const ParticleGroup* g = groupAt(slot);
    return g ? g->count : 0;
}

// Defines one getter per statistic. Every call asks the solver for the full statistics again, so
// reading several values of a group repeats that work; an empty slot reads 0.
#define GROUP_STATISTIC(name, expression)                        \
    float PhysicsWorld::name(int32_t slot) const {               \
        const ParticleGroup* g = groupAt(slot);                  \
        if (!g) return 0;                                        \
        const ParticleGroupStatistics s = particles->statistics(*g); \
        (void)s;                                                 \
        return float(expression);                                \
    }
// Mass and inertia are passed on in the solver's units. Centre and velocity are divided by the
// scale to give room units, and the angular velocity is turned into degrees.
GROUP_STATISTIC(groupMass, s.mass)
GROUP_STATISTIC(groupInertia, s.inertia)
GROUP_STATISTIC(groupCentreX, s.centre.x / scale)
GROUP_STATISTIC(groupCentreY, s.centre.y / scale)
GROUP_STATISTIC(groupVelocityX, s.linearVelocity.x / scale)
GROUP_STATISTIC(groupVelocityY, s.linearVelocity.y / scale)
GROUP_STATISTIC(groupAngularVelocity, double(s.angularVelocity) * RadiansToDegrees)
#undef GROUP_STATISTIC

float PhysicsWorld::groupX(int32_t slot) const {
    // This is the group's own position, not the centre that groupCentreX takes from the
    // statistics.
    const ParticleGroup* g = groupAt(slot);
    return g ? g->position.x / scale : 0;
}
float PhysicsWorld::groupY(int32_t slot) const {
    const ParticleGroup* g = groupAt(slot);
    return g ? g->position.y / scale : 0;
}
float PhysicsWorld::groupAngle(int32_t slot) const {
    const ParticleGroup* g = groupAt(slot);
    return g ? float(double(g->angle) * RadiansToDegrees) : 0;
}

bool PhysicsWorld::setParticleRadius(float radius) {
    const float metres = radius * scale;
    // The negated test also refuses NaN. Unlike the density, damping and gravity setters, a
    // refusal here is silent and shows only in the result.
    if (!(metres > 0 && metres <= PhysicsMaxLength)) return false;
    particles->radius = metres;
    return true;
}

namespace {

// A solver parameter takes the value only within its range; else the range is reported.
bool storeChecked(float& parameter, float value, bool ok, const char* range, const char* operation) {
    // The caller works out whether the value is in range; on a refusal the solver's parameter
    // keeps its old value.
    if (!physicsCheck(ok, range, operation)) return false;
    parameter = value;
    return true;
}

}  // namespace

bool PhysicsWorld::setParticleDensity(float value) {
    return storeChecked(particles->density, value, withinPositive(value, PhysicsMaxDensity), "0 <= density <= 1e6",
                        "physics particle density");
}

bool PhysicsWorld::setParticleDamping(float value) {
    return storeChecked(particles->damping, value, withinPositive(value, PhysicsMaxMaterial), "0 <= damping <= 1e6",
                        "physics particle damping");
}

bool PhysicsWorld::setParticleGravityScale(float value) {
    // Tested with within and not withinPositive, so a negative scale can pass, unlike a negative
    // density or damping.
    return storeChecked(particles->gravityScale, value, within(value, PhysicsMaxMaterial), "gravity scale within 1e6",
                        "physics particle gravity scale");
}

// ---------------------------------------------------------------- buffers

void PhysicsWorld::writeParticles(Buffer& buffer, uint32_t fields, int32_t from, int32_t to) {
    const int32_t n = particles->count();
    // The range is half open and must begin at an existing particle. With no particles even 0 to 0
    // fails the test, so nothing is written.
    if (!(from >= 0 && from < n && from <= to && to <= n)) return;
    // Writing starts at the buffer's current position, which is put back afterwards, also when a
    // write was refused. The caller must move past the data itself.
    const int32_t remembered = buffer.position;
    const ParticleSolver& p = *particles;
    // Stops at the first write the buffer refuses.
    auto put = [&](BufferType type, double v) { return buffer.write(type, Value::makeReal(v)) == 0; };
    // Fields follow a fixed order whatever the mask; all five take 28 bytes a particle before any
    // alignment by the buffer. Each break leaves this loop, so a refused write can leave the last
    // record incomplete.
    for (int32_t i = from; i < to; ++i) {
        const size_t k = size_t(i);
        if ((fields & ParticleField::Flags) && !put(BufferType::U32, p.flags[k])) break;
        if ((fields & ParticleField::Position) &&
            !(put(BufferType::F32, p.position[k].x / scale) && put(BufferType::F32, p.position[k].y / scale)))
            break;
        if ((fields & ParticleField::Velocity) &&
            !(put(BufferType::F32, p.velocity[k].x / scale) && put(BufferType::F32, p.velocity[k].y / scale)))
            break;
        if ((fields & ParticleField::Colour) && !put(BufferType::U32, argb(p.colour[k]))) break;
        if ((fields & ParticleField::Key) && !put(BufferType::S32, p.userData[k])) break;
    }
    (void)buffer.seek(BufferSeekBase::Start, remembered);
}

void PhysicsWorld::writeAllParticles(Buffer& buffer, uint32_t fields) {
    writeParticles(buffer, fields, 0, particles->count());
}

void PhysicsWorld::writeParticle(int32_t index, Buffer& buffer, uint32_t fields) {
    // Tested before 1 is added to the index, which would overflow for the largest int.
    if (index < 0 || index >= particles->count()) return;
    writeParticles(buffer, fields, index, index + 1);
}

void PhysicsWorld::writeGroupParticles(int32_t slot, Buffer& buffer, uint32_t fields) {
    // A group's particles lie in one unbroken run from its first index, so a single range covers
    // them.
    if (const ParticleGroup* g = groupAt(slot)) writeParticles(buffer, fields, g->first, g->first + g->count);
}

// ---------------------------------------------------------------- sprite drawing

namespace {

// Both pointers are borrowed from the sprite and texture tables. They are non-null once
// spriteFrame has returned true, and are meant for one draw call, not for keeping.
struct SpriteFrame {
    TexturePageEntry* entry;
    const TextureTableEntry* texture;
    float originX, originY;
};

// The frame's page entry and loaded texture; false when there is nothing to draw.
bool spriteFrame(int32_t sprite, int32_t frame, SpriteFrame& out) {
    const Sprite* s = getSprite(sprite);
    if (!s || !s->pageEntries || frame < 0 || frame >= s->frameCount) return false;
    TexturePageEntry* entry = s->pageEntries[frame];
    // The existence test has to come before the texture number is used as an index into the table.
    if (!entry || !textureExists(entry->texture())) return false;
    const TextureTableEntry* texture = textureTable.entries[size_t(entry->texture())].get();
    if (!texture || !texture->loaded || !texture->texture) return false;
    // A zero target size is raised to 1 in the shared page entry itself, so the change outlasts
    // this draw.
    if (entry->targetWidth() == 0) entry->setTargetWidth(1);
    if (entry->targetHeight() == 0) entry->setTargetHeight(1);
    out = SpriteFrame{entry, texture, float(s->xOrigin), float(s->yOrigin)};
    return true;
}

// Draws one textured quad for each matching particle. The corners callable gets the particle's
// index and its place in room units, and fills in four corner positions and a colour; selection,
// texture coordinates and batching stay here for both sprite functions.
template <class Corners>
void drawSelected(const ParticleSolver& p, float scale, uint32_t mask, int32_t key, const SpriteFrame& f,
                  Corners corners) {
    std::vector<int32_t> selected;
    for (int32_t i = 0; i < p.count(); ++i) {
        const uint32_t flags = p.flags[size_t(i)];
        // Particles without flags pass whatever the mask is. With a mask of 0x4, flags 0 and 0x6
        // are drawn and 0x2 is not; a key of 0 accepts every key.
        if ((flags == 0 || (flags & mask)) && (key == 0 || p.userData[size_t(i)] == key)) selected.push_back(i);
    }
    if (selected.empty()) return;
    const TexturePageEntry& e = *f.entry;
    // Texel positions become texture coordinates: a source x of 64 with a texel width of 1/256
    // gives 0.25.
    const float u0 = float(e.sourceX()) * f.texture->texelWidth, t0 = float(e.sourceY()) * f.texture->texelHeight;
    const float u1 = float(e.sourceX() + e.sourceWidth()) * f.texture->texelWidth;
    const float t1 = float(e.sourceY() + e.sourceHeight()) * f.texture->texelHeight;
    const float z = getDrawDepth();
    for (int32_t i : selected) {
        auto* v = static_cast<TexturedVertex*>(
            allocBatchVertices(PrimitiveKind::TriangleList, f.texture->texture, 24, 6));
        // When the batch has no room, the remaining particles are skipped and those already
        // written stay.
        if (!v) return;
        float x[4], y[4];  // left top, right top, right bottom, left bottom
        uint32_t colour;
        corners(size_t(i), p.position[size_t(i)].x / scale, p.position[size_t(i)].y / scale, x, y, colour);
        // Two triangles that share the diagonal from left top to right bottom.
        static constexpr int kCorner[6] = {0, 1, 2, 2, 3, 0};
        const float us[4] = {u0, u1, u1, u0}, ts[4] = {t0, t0, t1, t1};
        for (int k = 0; k < 6; ++k) v[k] = TexturedVertex{x[kCorner[k]], y[kCorner[k]], z, colour, us[kCorner[k]], ts[kCorner[k]]};
    }
}

}  // namespace

void PhysicsWorld::drawParticlesWithSprite(uint32_t mask, int32_t key, int32_t sprite, int32_t frame) {
    SpriteFrame f;
    if (!spriteFrame(sprite, frame, f)) return;
    const TexturePageEntry& e = *f.entry;
    // Places the sprite's origin on the particle: a target x of 2 and an origin of 16 put the left
    // edge 14 units left of it. The size is in room units and does not follow the particle radius.
    const float dx = float(e.targetX()) - f.originX, dy = float(e.targetY()) - f.originY;
    const float w = e.targetWidth(), h = e.targetHeight();
    const ParticleSolver& p = *particles;
    drawSelected(p, scale, mask, key, f, [&](size_t i, float px, float py, float* x, float* y, uint32_t& colour) {
        const float left = px + dx, top = py + dy;
        x[0] = x[3] = left;
        x[1] = x[2] = left + w;
        y[0] = y[1] = top;
        y[2] = y[3] = top + h;
        ParticleColour c = p.colour[i];
        colour = argb(c);
    });
}

void PhysicsWorld::drawParticlesWithSpriteExt(uint32_t mask, int32_t key, int32_t sprite, int32_t frame, float xscale,
                                              float yscale, float angle, uint32_t colour, float alpha) {
    SpriteFrame f;
    if (!spriteFrame(sprite, frame, f)) return;
    const TexturePageEntry& e = *f.entry;
    // Offset and size are both scaled, so the origin stays on the particle; a negative scale
    // mirrors the sprite about it.
    const float left = (float(e.targetX()) - f.originX) * xscale, top = (float(e.targetY()) - f.originY) * yscale;
    const float right = left + float(e.targetWidth()) * xscale, bottom = top + float(e.targetHeight()) * yscale;
    float ox[4] = {left, right, right, left}, oy[4] = {top, top, bottom, bottom};
    // The offsets are turned once, before the loop over particles, as all share the same angle.
    if (std::fabs(angle) >= ParticleSpriteAngleThreshold) {
        const float c = std::cos(angle), s = std::sin(angle);
        for (int k = 0; k < 4; ++k) {
            // Both coordinates are copied first because the first assignment overwrites one the
            // second needs. A quarter turn takes (10, 0) to (0, -10), towards the top edge.
            const float x = ox[k], y = oy[k];
            ox[k] = x * c + y * s;
            oy[k] = y * c - x * s;
        }
    }
    // The given colour and alpha replace each particle's own.
    const uint32_t vertexColour = argb(colourBytes(colour, alpha));
    drawSelected(*particles, scale, mask, key, f, [&](size_t, float px, float py, float* x, float* y, uint32_t& c) {
        for (int k = 0; k < 4; ++k) x[k] = px + ox[k], y[k] = py + oy[k];
        c = vertexColour;
    });
}
