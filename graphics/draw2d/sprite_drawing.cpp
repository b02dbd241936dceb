// Sprite drawing: picks the frame, skips sprites the view cannot show, and hands
// each frame to its drawer (bitmap quads through graphics/, vector and skeletal
// frames through their own subsystems).
#include <cmath>
#include <numbers>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/sprite_table.h"

namespace {

constexpr int32_t kProfileCategory = 6;
constexpr int32_t kProfilePlain = 16;
constexpr int32_t kProfileTransformed = 15;
constexpr int32_t kWhite = int32_t(0xFFFFFFFF);

const SpriteGraphicsHooks& gfx() { return spriteGraphicsHooks; }

float toRadians(float degrees) { return float(double(degrees) * std::numbers::pi / 180.0); }

// Brackets a drawing operation with a profiler section.
struct ProfileSection {
    int32_t id;
    explicit ProfileSection(int32_t section) : id(section) {
        if (spriteDrawHooks.beginProfile) spriteDrawHooks.beginProfile(kProfileCategory, id);
    }
    ~ProfileSection() {
        if (spriteDrawHooks.endProfile) spriteDrawHooks.endProfile(kProfileCategory, id);
    }
};

void reportUndrawable(const Sprite& sprite, int32_t frame) {
    debugOutputStream.print("Sprite %s: frame %d cannot be drawn, its texture is not loaded\n",
                            sprite.name ? sprite.name : "", int(frame));
}

// True when the bounding circle (rx, ry around the position) meets the cull
// rectangle, or when a non-2D camera draws a layer-mode game.
bool inView(float x, float y, double rx, double ry) {
    if (gfx().cullRectangle) {
        int32_t cull[4];
        gfx().cullRectangle(cull);
        if (double(cull[0]) - x <= rx && double(x) - cull[2] <= rx && double(cull[1]) - y <= ry &&
            double(y) - cull[3] <= ry)
            return true;
    } else {
        return true;  // no view to test against
    }
    return gameData.layerMode && spriteDrawHooks.activeCameraIsNot2D && spriteDrawHooks.activeCameraIsNot2D();
}

bool customProjection() { return gfx().customProjection && gfx().customProjection(); }
bool mode3D() { return gfx().mode3D && gfx().mode3D(); }

// The frame's page entry (null when the sprite draws whole textures) and its
// texture slot; false, with the line written, when the frame has neither.
struct FrameSource {
    TexturePageEntry* entry = nullptr;
    int32_t texture = -1;
};
bool frameSource(const Sprite& s, int32_t n, FrameSource& out) {
    if (s.pageEntries) {
        out.entry = s.pageEntries[n];
    } else if (s.textures && n < s.textureCount) {
        out.texture = s.textures[n];
        return true;
    }
    if (!out.entry) reportUndrawable(s, n);
    return out.entry != nullptr;
}

// Reports a drawer's failure; a missing drawer (no graphics) draws nothing quietly.
template <typename Drawer, typename... Args>
void draw(const Sprite& s, int32_t n, Drawer drawer, Args... args) {
    if (drawer && !drawer(args...)) reportUndrawable(s, n);
}

}  // namespace

float wrapOffset(float a, float b) {
    if (b <= 0) return a;
    float q = float(a / b);
    return float((q - std::floor(q)) * b);
}

void Sprite::drawAt(int32_t frame, float x, float y) const {
    ProfileSection section(kProfilePlain);
    if (frameCount <= 0) return;
    int32_t n = wrapFrame(frame);
    if (kind != SpriteKind::Skeleton && !customProjection()) {
        double r = float(boundingRadius);
        if (!inView(x, y, r, r)) return;
    }
    if (kind == SpriteKind::Vector) {
        if (spriteDrawHooks.drawVectorFrame)
            spriteDrawHooks.drawVectorFrame(*this, n, float(xOrigin), float(yOrigin), x, y, 1, 1, 0, kWhite, 1);
        return;
    }
    if (kind == SpriteKind::Skeleton) {
        if (spriteDrawHooks.drawSkeleton) spriteDrawHooks.drawSkeleton(*this, n, x, y, 1, 1, 0, kWhite, 1);
        return;
    }
    if (kind != SpriteKind::Bitmap) return;
    FrameSource source;
    if (!frameSource(*this, n, source)) return;
    float px = float(double(x) - xOrigin), py = float(double(y) - yOrigin);
    if (source.entry) draw(*this, n, gfx().drawPageEntry, source.entry, px, py);
    else draw(*this, n, gfx().drawTexture, source.texture, px, py);
}

void Sprite::drawTransformed(int32_t frame, float x, float y, float xscale, float yscale, float angle, int32_t colour,
                             float alpha) const {
    if (frameCount <= 0) return;
    ProfileSection section(kProfileTransformed);
    int32_t n = wrapFrame(frame);
    if (kind != SpriteKind::Skeleton && !customProjection() && !mode3D()) {
        float r = float(boundingRadius);
        double reach = std::fmax(std::fabs(float(r * xscale)), std::fabs(float(r * yscale)));
        if (!inView(x, y, reach, reach)) return;
    }
    if (kind == SpriteKind::Vector) {
        if (spriteDrawHooks.drawVectorFrame)
            spriteDrawHooks.drawVectorFrame(*this, n, float(xOrigin), float(yOrigin), x, y, xscale, yscale, angle,
                                            colour, alpha);
        return;
    }
    if (kind == SpriteKind::Skeleton) {
        if (spriteDrawHooks.drawSkeleton) spriteDrawHooks.drawSkeleton(*this, n, x, y, xscale, yscale, angle, colour, alpha);
        return;
    }
    if (kind != SpriteKind::Bitmap) return;
    FrameSource source;
    if (!frameSource(*this, n, source)) return;
    const float xo = float(xOrigin), yo = float(yOrigin), radians = toRadians(angle);
    if (source.entry)
        draw(*this, n, gfx().drawPageEntryTransformed, source.entry, xo, yo, x, y, xscale, yscale, radians, colour, alpha);
    else
        draw(*this, n, gfx().drawTextureTransformed, source.texture, xo, yo, x, y, xscale, yscale, radians, colour, alpha);
}

void Sprite::drawGeneral(int32_t frame, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, int32_t colour1, int32_t colour2, int32_t colour3,
                         int32_t colour4, float alpha) const {
    if (frameCount <= 0 || kind != SpriteKind::Bitmap) return;
    int32_t n = wrapFrame(frame);
    if (!customProjection()) {
        float r = float(boundingRadius);
        if (!inView(x, y, std::fabs(float(r * xscale)), std::fabs(float(r * yscale)))) return;
    }
    FrameSource source;
    if (!frameSource(*this, n, source)) return;
    const float radians = toRadians(angle);
    if (source.entry)
        draw(*this, n, gfx().drawPageEntryGeneral, source.entry, left, top, width, height, x, y, xscale, yscale, radians,
             colour1, colour2, colour3, colour4, alpha);
    else
        draw(*this, n, gfx().drawTextureGeneral, source.texture, left, top, width, height, x, y, xscale, yscale, radians,
             colour1, colour2, colour3, colour4, alpha);
}

void Sprite::drawPart(int32_t frame, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, int32_t colour, float alpha) const {
    if (frameCount <= 0 || kind != SpriteKind::Bitmap) return;
    int32_t n = wrapFrame(frame);
    FrameSource source;
    if (!frameSource(*this, n, source)) return;
    if (source.entry)
        draw(*this, n, gfx().drawPageEntryPart, source.entry, left, top, width, height, x, y, xscale, yscale, 0.0f,
             colour, alpha);
    else
        draw(*this, n, gfx().drawTexturePart, source.texture, left, top, width, height, x, y, xscale, yscale, 0.0f,
             colour, alpha);
}

void Sprite::drawStretched(int32_t frame, float x, float y, float width, float height, int32_t colour,
                           float alpha) const {
    if (frameCount <= 0) return;
    if (width <= 0 || height <= 0 || this->width < 1 || this->height < 1) return;
    int32_t n = wrapFrame(frame);
    const float xs = float(double(width) / this->width), ys = float(double(height) / this->height);
    if (kind == SpriteKind::Vector) {
        if (spriteDrawHooks.drawVectorFrame) spriteDrawHooks.drawVectorFrame(*this, n, 0, 0, x, y, xs, ys, 0, colour, alpha);
        return;
    }
    if (kind != SpriteKind::Bitmap) return;
    FrameSource source;
    if (!frameSource(*this, n, source)) return;
    if (source.entry)
        draw(*this, n, gfx().drawPageEntryTransformed, source.entry, 0.0f, 0.0f, x, y, xs, ys, 0.0f, colour, alpha);
    else
        draw(*this, n, gfx().drawTextureTransformed, source.texture, 0.0f, 0.0f, x, y, xs, ys, 0.0f, colour, alpha);
}

void Sprite::drawTiled(int32_t frame, float x, float y, float xscale, float yscale, bool tileHorizontally,
                       bool tileVertically, float left, float top, float width, float height, int32_t colour,
                       float alpha) const {
    if (frameCount <= 0) return;
    int32_t n = wrapFrame(frame);
    if (kind == SpriteKind::Vector) {
        if (spriteDrawHooks.drawVectorTiled)
            spriteDrawHooks.drawVectorTiled(*this, n, x, y, xscale, yscale, tileHorizontally, tileVertically, left, top,
                                            width, height, colour, alpha);
        return;
    }
    if (kind != SpriteKind::Bitmap) return;
    FrameSource source;
    if (!frameSource(*this, n, source)) return;
    const float xo = float(xOrigin), yo = float(yOrigin);
    if (source.entry)
        draw(*this, n, gfx().drawPageEntryTiled, source.entry, xo, yo, x, y, xscale, yscale, tileHorizontally,
             tileVertically, left, top, width, height, colour, alpha);
    else
        draw(*this, n, gfx().drawTextureTiled, source.texture, xo, yo, x, y, xscale, yscale, tileHorizontally,
             tileVertically, left, top, width, height, colour, alpha);
}

void Sprite::drawCorners(int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                         int32_t colour, float alpha) const {
    // Only page entries can be mapped onto four corners.
    if (frameCount <= 0 || kind != SpriteKind::Bitmap || !pageEntries) return;
    int32_t n = wrapFrame(frame);
    FrameSource source;
    if (!frameSource(*this, n, source)) return;
    draw(*this, n, gfx().drawPageEntryQuad, source.entry, x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha);
}
