// Particle drawing: shape particles as two textured triangles straight into
// the shared vertex batch, sprite particles through the sprite drawer; the
// shape textures; and the depth queries of the legacy room interleave.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "data/sprite_table.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/device/vertex_layouts.h"
#include "graphics/draw2d/sprite_drawing.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/scene/room_drawing.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/texture_table.h"
#include "physics/particle_engine.h"
#include "physics/physics_world.h"

DeviceTexture* particleWhiteTexture = nullptr;

namespace {

DeviceTexture* shapeTextures[kParticleTextureCount] = {};

// A triangle wave between -1 and 1 over v in [0, 4).
float tri(float v) { return (v <= 2 ? v : 4 - v) - 1; }

// Engine colour 0x00BBGGRR with an alpha to the batch's 0xAARRGGBB.
uint32_t vertexColour(uint32_t colour, float alpha) {
    const float scaled = alpha * 255.0f;
    // Truncated, then clamped; NaN counts as transparent.
    const int32_t a = scaled >= 255.0f ? 255 : scaled > 0.0f ? int32_t(scaled) : 0;
    return uint32_t(a) << 24 | (colour & 0xFFu) << 16 | (colour & 0xFF00u) | (colour >> 16 & 0xFFu);
}

// A truncated position that fits the batch's floats; NaN and the infinite go to 0.
float truncatedPosition(float v) {
    if (!(std::fabs(v) < 1e9f)) return 0.0f;
    return std::trunc(v);
}

void drawShapeParticle(const DeviceTexture* texture, float px, float py, float xs, float ys, float angle,
                       uint32_t colour) {
    auto* v = static_cast<TexturedVertex*>(allocBatchVertices(PrimitiveKind::TriangleList, texture, 24, 6));
    if (!v) return;
    const float half = kParticleNominalSide / 2;
    // Corner offsets: top-left, top-right, bottom-right, bottom-left.
    float dx[4] = {-half * xs, half * xs, half * xs, -half * xs};
    float dy[4] = {-half * ys, -half * ys, half * ys, half * ys};
    if (std::fabs(angle) >= kParticleTolerance) {
        const double r = double(angle) * DegreesToRadians;
        const float c = float(std::cos(r)), s = float(std::sin(r));
        for (int k = 0; k < 4; ++k) {
            const float x = dx[k], y = dy[k];
            dx[k] = x * c + y * s;
            dy[k] = -x * s + y * c;
        }
    }
    const float z = getDrawDepth();
    static constexpr int kCorner[6] = {0, 1, 2, 2, 3, 0};
    static constexpr float kU[4] = {0, 1, 1, 0}, kV[4] = {0, 0, 1, 1};
    for (int k = 0; k < 6; ++k) {
        const int c = kCorner[k];
        v[k] = TexturedVertex{px + dx[c], py + dy[c], z, colour, kU[c], kV[c]};
    }
}

// Sprite frame of a particle by the type's animation rules (life is at least 1 here).
int32_t spriteFrame(const ParticleType& t, const Particle& p, int32_t frames) {
    if (!t.animate) return p.frameOffset;
    if (t.stretch) return p.frameOffset + int32_t(int64_t(p.age) * frames / p.life);
    return p.frameOffset + p.age;
}

// Draws one particle; false when the system's drawing must stop here.
bool drawParticle(const ParticleSystem& s, const Particle& p, bool& additive) {
    const ParticleType* t = findParticleType(p.type);
    if (!t) return true;
    if (p.life < 1) return false;
    if (t->additive != additive) {
        additive = t->additive;
        setBlendMode(additive ? 1 : 0);
    }
    const float size = p.size + t->sizeWiggle * tri(float((int64_t(p.age) + p.seed) % 16) / 4.0f);
    float angle = p.orientation + (t->orientationRelative ? p.direction : 0.0f);
    angle += t->orientationWiggle * tri(float((int64_t(p.age) + 2 * int64_t(p.seed)) % 16) / 4.0f);
    const float x = p.x + s.x, y = p.y + s.y;
    if (spriteExists(t->sprite)) {
        const Sprite* sprite = getSprite(t->sprite);
        if (!sprite || sprite->frameCount < 1) return false;
        drawSpriteTransformed(*sprite, spriteFrame(*t, p, sprite->frameCount), x, y, t->xScale * size,
                              t->yScale * size, angle, int32_t(p.colour), p.alpha);
        return true;
    }
    if (t->shape < 0 || t->shape >= kParticleShapeCount) return false;
    const DeviceTexture* texture = shapeTextures[t->shape];
    if (!texture) return true;
    drawShapeParticle(texture, truncatedPosition(x), truncatedPosition(y), t->xScale * size, t->yScale * size, angle,
                      vertexColour(p.colour, p.alpha));
    return true;
}

// Systems that room drawing draws by depth.
bool drawnAutomatically(const ParticleSystem* s) { return s && s->autoDraw; }

}  // namespace

DeviceTexture* particleShapeTexture(int32_t index) {
    return index >= 0 && index < kParticleTextureCount ? shapeTextures[index] : nullptr;
}

void createParticleShapeTextures() {
    destroyParticleShapeTextures();
    for (int32_t k = 0; k < kParticleShapeCount; ++k) shapeTextures[k] = loadEmbeddedTexture(k + 1);
    // The opaque white square from a raw payload: "RAW ", width, height, kind 0,
    // then RGBA bytes. Deferred creation keeps the payload's address, so it lives on.
    static const std::vector<uint8_t> white = [] {
        constexpr uint32_t side = uint32_t(kParticleNominalSide);
        std::vector<uint8_t> payload(16 + size_t(side) * side * 4, 0xFF);
        const uint32_t header[4] = {0x20574152u, side, side, 0};
        for (int i = 0; i < 4; ++i)
            for (int b = 0; b < 4; ++b) payload[size_t(i) * 4 + size_t(b)] = uint8_t(header[i] >> (8 * b));
        return payload;
    }();
    shapeTextures[kParticleShapeCount] = createTextureFromPayload(white.data(), uint32_t(white.size()), nullptr, 0);
    particleWhiteTexture = shapeTextures[kParticleShapeCount];
}

void destroyParticleShapeTextures() {
    for (DeviceTexture*& texture : shapeTextures) {
        if (texture) destroyDeviceTexture(texture);
        texture = nullptr;
    }
    particleWhiteTexture = nullptr;
}

void drawParticleSystem(int32_t system) {
    const ParticleSystem* s = findParticleSystem(system);
    if (!s || s->particleCount <= 0) return;
    const bool interpolation = getStageInterpolation(0);
    bool additive = false;
    const int32_t n = s->particleCount;
    for (int32_t k = 0; k < n; ++k) {
        const Particle& p = s->particles[s->drawOldToNew ? k : n - 1 - k];
        if (!drawParticle(*s, p, additive)) break;
    }
    if (additive) setBlendMode(0);
    setStageInterpolation(0, interpolation);
}

void drawParticleSystemIfAutomatic(int32_t system) {
    if (drawnAutomatically(findParticleSystem(system))) drawParticleSystem(system);
}

float highestParticleDepth() {
    float best = kNoParticleDepth;
    for (int32_t k = 0; k < particleSystemSlots(); ++k) {
        const ParticleSystem* s = findParticleSystem(k);
        if (drawnAutomatically(s) && s->depth > best) best = s->depth;
    }
    return best;
}

float nextParticleDepthBelow(float depth) {
    // Systems within the tolerance of depth were drawn with it: the next one
    // lies at least that far below, so none is drawn twice.
    float best = kNoParticleDepth;
    for (int32_t k = 0; k < particleSystemSlots(); ++k) {
        const ParticleSystem* s = findParticleSystem(k);
        if (drawnAutomatically(s) && s->depth < depth && depth - s->depth >= kParticleTolerance && s->depth > best) best = s->depth;
    }
    return best;
}

void drawParticleSystemsAtDepth(float depth) {
    for (int32_t k = 0; k < particleSystemSlots(); ++k) {
        const ParticleSystem* s = findParticleSystem(k);
        if (drawnAutomatically(s) && std::fabs(s->depth - depth) < kParticleTolerance) drawParticleSystem(k);
    }
}
