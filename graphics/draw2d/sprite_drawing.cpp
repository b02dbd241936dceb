/*
 * Turns a sprite and a frame number into one call to the drawer that suits the sprite's kind. Most
 * paths wrap the frame into range, and some then drop sprites whose bounding radius misses the
 * cull rectangle. Vector and skeletal sprites go out through the hooks, while bitmap frames are
 * resolved to a page entry or a texture and passed to the textured-quad drawers. A bitmap frame
 * with no source, or one whose drawer fails, is logged and otherwise ignored.
 */
#include "graphics/draw2d/sprite_drawing.h"

#include <cmath>
#include <numbers>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/sprite_table.h"
#include "graphics/device/render_state.h"
#include "graphics/draw2d/textured_quads.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/textures/surfaces.h"

// Starts with null hooks; the code here tests each one before calling it, so drawing works before
// the other subsystems are installed.
SpriteDrawHooks spriteDrawHooks;

namespace {

constexpr int32_t kProfileCategory = 6;
constexpr int32_t kProfilePlain = 16;
constexpr int32_t kProfileTransformed = 15;
constexpr int32_t kWhite = int32_t(0xFFFFFFFF);

// Callers give degrees, while the textured-quad drawers take radians: 90 becomes about 1.5708.
float toRadians(float degrees) { return float(double(degrees) * std::numbers::pi / 180.0); }

// Brackets a drawing operation with a profiler section.
struct ProfileSection {
    int32_t id;
    explicit ProfileSection(int32_t section) : id(section) {
        if (spriteDrawHooks.beginProfile) spriteDrawHooks.beginProfile(kProfileCategory, id);
    }
    // Runs on each early return as well, so the begin and end calls stay paired whichever way the
    // drawing function leaves.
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
    // Must come before the rectangle is read, so that the test uses the current view.
    updateCullRectangle();
    const IntRect& cull = graphicsState.cullRectangle;
    // Each side is tested by its distance from the position, and touching counts as visible. With
    // cull.left 100 and rx 32, x = 70 is 30 away and passes, while x = 60 is 40 away and fails.
    if (double(cull.left) - x <= rx && double(x) - cull.right <= rx && double(cull.top) - y <= ry &&
        double(y) - cull.bottom <= ry)
        return true;
    // Reached when the rectangle test has failed: a camera that is not 2D may show what a flat
    // rectangle would reject.
    return gameData.layerMode && spriteDrawHooks.activeCameraIsNot2D && spriteDrawHooks.activeCameraIsNot2D();
}

bool customProjection() { return customProjectionActive(); }
bool mode3D() { return isMode3D(); }

// The frame's page entry (null when the sprite draws whole textures) and its
// texture slot; false, with the line written, when the frame has neither.
struct FrameSource {
    TexturePageEntry* entry = nullptr;
    int32_t texture = -1;
};
bool frameSource(const Sprite& s, int32_t n, FrameSource& out) {
    // Page entries take precedence: a null entry is reported and does not fall back to the
    // textures. This index has no bound check, so n must come from wrapFrame.
    if (s.pageEntries) {
        out.entry = s.pageEntries[n];
    } else if (s.textures && n < s.textureCount) {
        out.texture = s.textures[n];
        return true;
    }
    // Also reached when the texture list is absent or shorter than the frame number, since entry
    // is then still null.
    if (!out.entry) reportUndrawable(s, n);
    return out.entry != nullptr;
}

// Reports a drawer's failure.
template <typename Drawer, typename... Args>
void draw(const Sprite& s, int32_t n, Drawer drawer, Args... args) {
    if (!drawer(args...)) reportUndrawable(s, n);
}

}  // namespace

// Dividing and keeping the fraction above the floor wraps negatives upwards, which fmod would not
// do: a = -3 with b = 10 gives -0.3, then 0.7, then 7.
float wrapOffset(float a, float b) {
    if (b <= 0) return a;
    float q = float(a / b);
    return float((q - std::floor(q)) * b);
}

// Draws at scale 1 with no rotation or tint. Culling is skipped for skeletal sprites and under a
// custom projection.
void drawSpriteAt(const Sprite& sprite, int32_t frame, float x, float y) {
    ProfileSection section(kProfilePlain);
    // Has to precede wrapFrame, as a sprite with no frames has no valid number to wrap to.
    if (sprite.frameCount <= 0) return;
    int32_t n = sprite.wrapFrame(frame);
    if (sprite.kind != SpriteKind::Skeleton && !customProjection()) {
        double r = float(sprite.boundingRadius);
        if (!inView(x, y, r, r)) return;
    }
    if (sprite.kind == SpriteKind::Vector) {
        // The return below is taken with or without a hook, so a vector sprite never falls through
        // to the bitmap code.
        if (spriteDrawHooks.drawVectorFrame)
            spriteDrawHooks.drawVectorFrame(sprite, n, float(sprite.xOrigin), float(sprite.yOrigin), x, y, 1, 1, 0,
                                            kWhite, 1);
        return;
    }
    if (sprite.kind == SpriteKind::Skeleton) {
        if (spriteDrawHooks.drawSkeleton) spriteDrawHooks.drawSkeleton(sprite, n, x, y, 1, 1, 0, kWhite, 1);
        return;
    }
    if (sprite.kind != SpriteKind::Bitmap) return;
    FrameSource source;
    if (!frameSource(sprite, n, source)) return;
    // The plain drawers take no origin, so it is subtracted here: x = 100 with an origin of 16
    // puts the left edge at 84. The transformed drawers receive the origin and the position
    // separately.
    float px = float(double(x) - sprite.xOrigin), py = float(double(y) - sprite.yOrigin);
    if (source.entry) draw(sprite, n, drawPageEntry, source.entry, px, py);
    else draw(sprite, n, drawTexture, source.texture, px, py);
}

// Same path as drawSpriteAt with scale, angle, colour and alpha added; culling is also off in 3D
// mode.
void drawSpriteTransformed(const Sprite& sprite, int32_t frame, float x, float y, float xscale, float yscale,
                           float angle, int32_t colour, float alpha) {
    if (sprite.frameCount <= 0) return;
    ProfileSection section(kProfileTransformed);
    int32_t n = sprite.wrapFrame(frame);
    if (sprite.kind != SpriteKind::Skeleton && !customProjection() && !mode3D()) {
        float r = float(sprite.boundingRadius);
        // The larger scaled radius serves for both axes, because a rotation can turn the long side
        // either way. Radius 20 with scales -3 and 0.5 gives 60; the absolute value covers
        // mirrored sprites.
        double reach = std::fmax(std::fabs(float(r * xscale)), std::fabs(float(r * yscale)));
        if (!inView(x, y, reach, reach)) return;
    }
    if (sprite.kind == SpriteKind::Vector) {
        if (spriteDrawHooks.drawVectorFrame)
            spriteDrawHooks.drawVectorFrame(sprite, n, float(sprite.xOrigin), float(sprite.yOrigin), x, y, xscale,
                                            yscale, angle, colour, alpha);
        return;
    }
    if (sprite.kind == SpriteKind::Skeleton) {
        if (spriteDrawHooks.drawSkeleton)
            spriteDrawHooks.drawSkeleton(sprite, n, x, y, xscale, yscale, angle, colour, alpha);
        return;
    }
    if (sprite.kind != SpriteKind::Bitmap) return;
    FrameSource source;
    if (!frameSource(sprite, n, source)) return;
    const float xo = float(sprite.xOrigin), yo = float(sprite.yOrigin), radians = toRadians(angle);
    if (source.entry)
        draw(sprite, n, drawPageEntryTransformed, source.entry, xo, yo, x, y, xscale, yscale, radians, colour, alpha);
    else draw(sprite, n, drawTextureTransformed, source.texture, xo, yo, x, y, xscale, yscale, radians, colour, alpha);
}

// Draws a rectangle of the frame with a colour for each corner. The line drawer for coloured text
// passes them as top left, top right, bottom right, bottom left. Vector and skeletal sprites draw
// nothing.
void drawSpriteGeneral(const Sprite& sprite, int32_t frame, float left, float top, float width, float height, float x,
                       float y, float xscale, float yscale, float angle, int32_t colour1, int32_t colour2,
                       int32_t colour3, int32_t colour4, float alpha) {
    if (sprite.frameCount <= 0 || sprite.kind != SpriteKind::Bitmap) return;
    int32_t n = sprite.wrapFrame(frame);
    if (!customProjection()) {
        float r = float(sprite.boundingRadius);
        if (!inView(x, y, std::fabs(float(r * xscale)), std::fabs(float(r * yscale)))) return;
    }
    FrameSource source;
    if (!frameSource(sprite, n, source)) return;
    const float radians = toRadians(angle);
    if (source.entry)
        draw(sprite, n, drawPageEntryGeneral, source.entry, left, top, width, height, x, y, xscale, yscale, radians,
             colour1, colour2, colour3, colour4, alpha);
    else
        draw(sprite, n, drawTextureGeneral, source.texture, left, top, width, height, x, y, xscale, yscale, radians,
             colour1, colour2, colour3, colour4, alpha);
}

// Draws a rectangle of a bitmap frame, unrotated and in one colour. There is no culling here, so
// the quad is submitted even when it is out of view.
void drawSpritePart(const Sprite& sprite, int32_t frame, float left, float top, float width, float height, float x,
                    float y, float xscale, float yscale, int32_t colour, float alpha) {
    if (sprite.frameCount <= 0 || sprite.kind != SpriteKind::Bitmap) return;
    int32_t n = sprite.wrapFrame(frame);
    FrameSource source;
    if (!frameSource(sprite, n, source)) return;
    if (source.entry)
        draw(sprite, n, drawPageEntryPart, source.entry, left, top, width, height, x, y, xscale, yscale, 0.0f, colour,
             alpha);
    else
        draw(sprite, n, drawTexturePart, source.texture, left, top, width, height, x, y, xscale, yscale, 0.0f, colour,
             alpha);
}

// Fits the whole frame into a width by height box whose top left is (x, y): the origin is passed
// as 0 rather than taken from the sprite. Skeletal sprites draw nothing.
void drawSpriteStretched(const Sprite& sprite, int32_t frame, float x, float y, float width, float height,
                         int32_t colour, float alpha) {
    if (sprite.frameCount <= 0) return;
    // Keeps the divisions below away from zero and makes an empty or negative box draw nothing.
    if (width <= 0 || height <= 0 || sprite.width < 1 || sprite.height < 1) return;
    int32_t n = sprite.wrapFrame(frame);
    // A sprite 64 wide stretched to 96 gets a scale of 1.5.
    const float xs = float(double(width) / sprite.width), ys = float(double(height) / sprite.height);
    if (sprite.kind == SpriteKind::Vector) {
        if (spriteDrawHooks.drawVectorFrame)
            spriteDrawHooks.drawVectorFrame(sprite, n, 0, 0, x, y, xs, ys, 0, colour, alpha);
        return;
    }
    if (sprite.kind != SpriteKind::Bitmap) return;
    FrameSource source;
    if (!frameSource(sprite, n, source)) return;
    if (source.entry)
        draw(sprite, n, drawPageEntryTransformed, source.entry, 0.0f, 0.0f, x, y, xs, ys, 0.0f, colour, alpha);
    else draw(sprite, n, drawTextureTransformed, source.texture, 0.0f, 0.0f, x, y, xs, ys, 0.0f, colour, alpha);
}

// The repetition is left to the tiled drawers, which receive the area and the two direction flags;
// no culling is done here. The vector hook is not given the origin, unlike the bitmap drawers.
void drawSpriteTiled(const Sprite& sprite, int32_t frame, float x, float y, float xscale, float yscale,
                     bool tileHorizontally, bool tileVertically, float left, float top, float width, float height,
                     int32_t colour, float alpha) {
    if (sprite.frameCount <= 0) return;
    int32_t n = sprite.wrapFrame(frame);
    if (sprite.kind == SpriteKind::Vector) {
        if (spriteDrawHooks.drawVectorTiled)
            spriteDrawHooks.drawVectorTiled(sprite, n, x, y, xscale, yscale, tileHorizontally, tileVertically, left,
                                            top, width, height, colour, alpha);
        return;
    }
    if (sprite.kind != SpriteKind::Bitmap) return;
    FrameSource source;
    if (!frameSource(sprite, n, source)) return;
    const float xo = float(sprite.xOrigin), yo = float(sprite.yOrigin);
    if (source.entry)
        draw(sprite, n, drawPageEntryTiled, source.entry, xo, yo, x, y, xscale, yscale, tileHorizontally,
             tileVertically, left, top, width, height, colour, alpha);
    else
        draw(sprite, n, drawTextureTiled, source.texture, xo, yo, x, y, xscale, yscale, tileHorizontally,
             tileVertically, left, top, width, height, colour, alpha);
}

void drawSpriteCorners(const Sprite& sprite, int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3,
                       float x4, float y4, int32_t colour, float alpha) {
    // Only page entries can be mapped onto four corners.
    if (sprite.frameCount <= 0 || sprite.kind != SpriteKind::Bitmap || !sprite.pageEntries) return;
    int32_t n = sprite.wrapFrame(frame);
    FrameSource source;
    if (!frameSource(sprite, n, source)) return;
    // The entry cannot be null here: the sprite has page entries, so frameSource either found one
    // or returned false.
    draw(sprite, n, drawPageEntryQuad, source.entry, x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha);
}
