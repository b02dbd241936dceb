// Collision masks: building them (packed data-file bits, frame alpha, shapes,
// run data), the collision box, and the precise tests of an instance's mask
// against another mask, a point, a rectangle, an ellipse and a segment.
#include "data/collision_mask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "data/sprite_table.h"
#include "vm/loop/interpreter.h"
#include "vm/profile_sections.h"

namespace {

// Bytes of one mask of the sprite's frame size; 0 when the size is not
// positive or the mask could not be counted in 32 bits.
int32_t maskBytes(const Sprite& s) {
    if (s.width <= 0 || s.height <= 0) return 0;
    const int64_t n = int64_t(s.width) * s.height;
    return n > std::numeric_limits<int32_t>::max() ? 0 : int32_t(n);
}

// A fresh array of count zeroed masks of the given size.
CollisionMask* newMasks(int32_t count, int32_t bytes) {
    auto* masks = new CollisionMask[size_t(count)];
    for (int32_t i = 0; i < count; ++i) {
        masks[i].size = bytes;
        masks[i].bits = new uint8_t[size_t(bytes)]();
    }
    return masks;
}

// The pixels of a frame image with its own size; null (no pixels) when the
// image is missing or invalid.
const uint32_t* imagePixels(const PixelImage* image, int32_t& w, int32_t& h) {
    w = h = 0;
    if (!image || !spriteGraphicsHooks.imageSize || !spriteGraphicsHooks.imagePixels) return nullptr;
    if (!spriteGraphicsHooks.imageSize(image, &w, &h) || w <= 0 || h <= 0) return nullptr;
    return spriteGraphicsHooks.imagePixels(image);
}

// Pixel (x, y) of an image read by its own size; 0 (fully transparent) outside it.
uint32_t pixelAt(const uint32_t* pixels, int32_t w, int32_t h, int32_t x, int32_t y) {
    return pixels && x < w && y < h ? pixels[size_t(y) * size_t(w) + size_t(x)] : 0;
}

// Frame index reduced modulo the count, plus the count when negative.
int32_t wrapped(int32_t n, int32_t count) {
    const int32_t m = n % count;
    return m < 0 ? m + count : m;
}

// Sine and cosine of -angle degrees, each rounded to single precision.
struct Rotation {
    float s, c;
};
Rotation rotationOf(float angle) {
    const float a = float(-double(angle) * std::numbers::pi / 180.0);
    return {float(std::sin(double(a))), float(std::cos(double(a)))};
}

// A floored local coordinate as a pixel index in 0..limit-1; false outside
// (also for NaN and infinities, which a scale of 0 or a far position give).
bool flooredPixel(double v, int32_t limit, int32_t& out) {
    if (!(v > -1e30 && v < 1e30)) return false;  // also NaN; keeps the float conversion defined
    const float f = float(v);
    if (!(f >= 0.0f && f < float(limit))) return false;
    out = int32_t(f);
    return out < limit;
}

// The same with truncation toward zero: -0.5 gives column 0.
bool truncatedPixel(double v, int32_t limit, int32_t& out) {
    if (!(v > -1.0 && v < double(limit))) return false;
    out = int32_t(v);
    return out < limit;
}

// What the point, rectangle, ellipse and line tests share: the mask of the
// frame, the transform and the pixel lookup.
struct LocalFrame {
    const Sprite& sprite;
    const CollisionMask& mask;
    int32_t x, y;
    float xscale, yscale;
    Rotation r;

    bool solidAt(int64_t fx, int64_t fy) const {
        if (fx < 0 || fy < 0 || fx >= sprite.width || fy >= sprite.height) return false;
        const int64_t at = fy * sprite.width + fx;
        return at < mask.size && mask.bits[at] == 1;
    }
    // A world point through the full transform, floored.
    bool solidAtWorld(double px, double py) const {
        const double dx = px - x, dy = py - y;
        int32_t fx, fy;
        if (!flooredPixel((dx * r.c + dy * r.s) / xscale + sprite.xOrigin, sprite.width, fx)) return false;
        if (!flooredPixel((dy * r.c - dx * r.s) / yscale + sprite.yOrigin, sprite.height, fy)) return false;
        return solidAt(fx, fy);
    }
    // Unscaled and unrotated: whole-pixel offsets.
    bool solidAtOffset(int32_t i, int32_t j) const {
        return solidAt(int64_t(sprite.xOrigin) + i - x, int64_t(sprite.yOrigin) + j - y);
    }
};

bool noRotation(float angle) { return std::fabs(angle) < kNoRotationEpsilon; }

// ((i - c) / r)^2 with IEEE meaning for a zero radius: NaN on the centre line,
// infinity elsewhere.
double ellipseTerm(int64_t i, int64_t c, int64_t r) {
    if (r == 0) return i == c ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    const double u = double(i - c) / double(r);
    return u * u;
}

}  // namespace

// ---- building masks ----

void Sprite::freeMasks() {
    if (masks)
        for (int32_t i = 0; i < maskCount; ++i) delete[] masks[i].bits;
    delete[] masks;
    masks = nullptr;
    maskCount = 0;
    masksReady = false;
}

void Sprite::expandMasks() {
    if (masksReady || packedMaskCount <= 0 || !packedMasks) return;
    const int32_t bytes = maskBytes(*this);
    if (!bytes) return;
    // The reader checked that the packed masks lie inside the chunk; a size
    // changed since then must not read past what it checked.
    const size_t rowBytes = (size_t(width) + 7) / 8;
    if (uint64_t(packedMaskCount) * uint64_t(height) * rowBytes > packedMaskBytes) return;
    maskPerFrame = packedMaskCount == frameCount;
    masks = newMasks(packedMaskCount, bytes);
    maskCount = packedMaskCount;
    const uint8_t* in = packedMasks;
    for (int32_t m = 0; m < maskCount; ++m) {
        uint8_t* out = masks[m].bits;
        for (int32_t y = 0; y < height; ++y, in += rowBytes)
            for (int32_t x = 0; x < width; ++x) *out++ = (in[x / 8] & (0x80 >> (x % 8))) ? 1 : 0;
    }
    masksReady = true;
}

void Sprite::makeMasksFromImages() {
    freeMasks();
    if (!precise || !transparent || frameCount <= 0 || kind != SpriteKind::Bitmap) return;
    if (pageEntries && !ownsPageEntries) return;  // a data-file sprite keeps its packed masks
    const int32_t bytes = maskBytes(*this);
    if (!bytes) return;
    masks = newMasks(frameCount, bytes);
    maskCount = frameCount;
    for (int32_t i = 0; i < maskCount && i < frameImageCount; ++i) {
        int32_t w, h;
        const uint32_t* pixels = imagePixels(frameImages[i], w, h);
        if (!pixels) continue;
        uint8_t* out = masks[i].bits;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) *out++ = pixelAt(pixels, w, h, x, y) > 0x00FFFFFFu ? 1 : 0;
    }
    masksReady = true;
}

void Sprite::remakeMasks() { makeMasksFromImages(); }

void Sprite::buildShapeMask(const CollisionMask* unionSource, CollisionMask& mask, const PixelImage* image,
                            int32_t shape, uint32_t tolerance) const {
    uint8_t* bits = mask.bits;
    if (shape == int32_t(MaskShape::Precise)) {
        int32_t w, h;
        const uint32_t* pixels = imagePixels(image, w, h);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                *bits++ = (pixelAt(pixels, w, h, x, y) & 0xFF000000u) > tolerance ? 1 : 0;
    } else {
        std::memset(bits, 0, size_t(mask.size));
        // The box may lie partly outside the frame when its mode left it as it was.
        const int32_t L = bboxLeft, T = bboxTop, R = bboxRight, B = bboxBottom;
        const int32_t x0 = std::max(L, 0), x1 = std::min(R, width - 1);
        const int32_t y0 = std::max(T, 0), y1 = std::min(B, height - 1);
        const int32_t cx = int32_t((int64_t(L) + R) / 2), cy = int32_t((int64_t(T) + B) / 2);
        const float rx = float(double(cx) - L + 0.5), ry = float(double(cy) - T + 0.5);
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) {
                uint8_t solid = 0;
                if (shape == int32_t(MaskShape::Rectangle)) {
                    solid = 1;
                } else if (shape == int32_t(MaskShape::Ellipse)) {
                    if (rx > 0 && ry > 0) {
                        const double u = double(x - cx) / rx, v = double(y - cy) / ry;
                        solid = u * u + v * v < 1 ? 1 : 0;
                    }
                } else if (shape == int32_t(MaskShape::Diamond)) {
                    if (rx > 0 && ry > 0) {
                        const float u = float(double(x - cx) / rx), v = float(double(y - cy) / ry);
                        solid = std::fabs(u) + std::fabs(v) < 1.0f ? 1 : 0;
                    }
                }
                bits[size_t(y) * size_t(width) + size_t(x)] = solid;
            }
    }
    if (unionSource)
        for (int32_t i = 0; i < mask.size && i < unionSource->size; ++i)
            if (unionSource->bits[i] == 1) mask.bits[i] = 1;
}

void Sprite::setCollisionMask(bool separate, int32_t mode, const int32_t* rectangle, int32_t shape,
                              uint32_t tolerance) {
    if (kind == SpriteKind::Vector || kind == SpriteKind::Skeleton) return;
    freeMasks();
    if (pageEntries && !ownsPageEntries) return;
    if (mode == int32_t(BoundingBoxMode::Automatic) || mode == int32_t(BoundingBoxMode::FullImage)) {
        bboxLeft = 0;
        bboxTop = 0;
        bboxRight = width - 1;
        bboxBottom = height - 1;
    } else if (mode == int32_t(BoundingBoxMode::Manual) && rectangle) {
        bboxLeft = std::clamp(rectangle[0], 0, std::max(width - 1, 0));
        bboxTop = std::clamp(rectangle[1], 0, std::max(height - 1, 0));
        bboxRight = std::clamp(rectangle[2], 0, std::max(width - 1, 0));
        bboxBottom = std::clamp(rectangle[3], 0, std::max(height - 1, 0));
    }
    // Masks exist only for a sprite with frames of positive size, so a ready
    // sprite always has a mask for every frame index to wrap onto.
    const int32_t bytes = maskBytes(*this);
    if (frameCount <= 0 || !bytes) return;
    masks = newMasks(frameCount, bytes);
    maskCount = frameCount;
    for (int32_t i = 0; i < maskCount; ++i) {
        const PixelImage* image = i < frameImageCount ? frameImages[i] : nullptr;
        buildShapeMask(separate || i == 0 ? nullptr : &masks[0], masks[i], image, shape, tolerance);
    }
    masksReady = true;
}

void Sprite::makeMasksFromRuns(const uint8_t* const* runs, const int32_t* runLengths, int32_t count) {
    if (!runs || !runLengths) return;
    freeMasks();
    if (!precise || count <= 0) return;
    const int32_t bytes = maskBytes(*this);
    if (!bytes) return;
    masks = newMasks(count, bytes);
    maskCount = count;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* out = masks[i].bits;
        int32_t at = 0;
        // Runs stop at the mask's end, whatever the run data says.
        for (int32_t k = 0; runs[i] && k < runLengths[i] && at < bytes; ++k) {
            const uint8_t b = runs[i][k];
            const int32_t n = std::min((b & 0x7F) + 1, bytes - at);
            std::memset(out + at, b >> 7, size_t(n));
            at += n;
        }
    }
    masksReady = true;
}

// ---- the collision box ----

void Sprite::computeBounds() {
    boundingRadius = spriteBoundingRadius(width, height, xOrigin, yOrigin);
    if (bboxMode == int32_t(BoundingBoxMode::Manual)) return;
    if (!transparent || bboxMode == int32_t(BoundingBoxMode::FullImage)) {
        bboxLeft = 0;
        bboxTop = 0;
        bboxRight = width - 1;
        bboxBottom = height - 1;
        return;
    }
    if (frameCount <= 0) {
        bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
        return;
    }
    // Vector shapes are not read yet, so a vector sprite has no frame set and
    // keeps its box; so does a sprite without frame images (its frames are
    // data-file page entries).
    if (kind == SpriteKind::Vector || frameImageCount <= 0 || !spriteGraphicsHooks.opaqueBounds) return;
    int32_t left = width - 1, top = height - 1, right = 0, bottom = 0;
    for (int32_t i = 0; i < frameImageCount; ++i) {
        if (!frameImages[i]) continue;
        int32_t r[4] = {0, 0, 0, 0};
        spriteGraphicsHooks.opaqueBounds(frameImages[i], r);
        left = std::min(left, r[0]);
        top = std::min(top, r[1]);
        right = std::max(right, r[2]);
        bottom = std::max(bottom, r[3]);
    }
    bboxLeft = left;
    bboxTop = top;
    bboxRight = right;
    bboxBottom = bottom;
}

void Sprite::setBoundingBoxMode(int32_t mode) {
    if (mode < 0 || mode > 2 || mode == bboxMode) return;
    bboxMode = mode;
    computeBounds();
}

void Sprite::setManualBox(const int32_t* rectangle) {
    if (bboxMode != int32_t(BoundingBoxMode::Manual) || !rectangle) return;
    bboxLeft = rectangle[0];
    bboxTop = rectangle[1];
    bboxRight = rectangle[2];
    bboxBottom = rectangle[3];
}

void Sprite::setPrecise(bool flag) {
    if (flag == precise) return;
    precise = flag;
    if (kind == SpriteKind::Bitmap) makeMasksFromImages();
}

// ---- the precise tests ----

bool Sprite::maskContainsPoint(int32_t frame, const int32_t*, int32_t x, int32_t y, float xscale, float yscale,
                               float angle, int32_t px, int32_t py) {
    expandMasks();
    if (!masksReady) return true;
    if (frameCount <= 0) return false;
    const LocalFrame local{*this, masks[wrapped(frame, maskCount)], x, y, xscale, yscale, rotationOf(angle)};
    if (!noRotation(angle)) return local.solidAtWorld(px, py);
    int32_t fx, fy;
    if (!flooredPixel(double(int64_t(px) - x) / xscale + xOrigin, width, fx)) return false;
    if (!flooredPixel(double(int64_t(py) - y) / yscale + yOrigin, height, fy)) return false;
    return local.solidAt(fx, fy);
}

bool Sprite::maskHitsRectangle(int32_t frame, const int32_t* box, int32_t x, int32_t y, float xscale, float yscale,
                               float angle, const int32_t* rectangle) {
    expandMasks();
    if (!masksReady) return true;
    if (frameCount <= 0) return false;
    const LocalFrame local{*this, masks[wrapped(frame, maskCount)], x, y, xscale, yscale, rotationOf(angle)};
    int64_t left = std::max(box[0], rectangle[0]), top = std::max(box[1], rectangle[1]);
    int64_t right = std::min(box[2], rectangle[2]), bottom = std::min(box[3], rectangle[3]);
    if (xscale == 1 && yscale == 1 && noRotation(angle)) {
        // Columns and rows outside the frame are empty: visit only those inside.
        left = std::max(left, int64_t(x) - xOrigin);
        right = std::min(right, int64_t(x) - xOrigin + width - 1);
        top = std::max(top, int64_t(y) - yOrigin);
        bottom = std::min(bottom, int64_t(y) - yOrigin + height - 1);
        for (int64_t i = left; i <= right; ++i)
            for (int64_t j = top; j <= bottom; ++j)
                if (local.solidAtOffset(int32_t(i), int32_t(j))) return true;
        return false;
    }
    for (int64_t i = left; i <= right; ++i)
        for (int64_t j = top; j <= bottom; ++j)
            if (local.solidAtWorld(double(i), double(j))) return true;
    return false;
}

bool Sprite::maskHitsEllipse(int32_t frame, const int32_t* box, int32_t x, int32_t y, float xscale, float yscale,
                             float angle, const int32_t* rectangle) {
    expandMasks();
    if (!masksReady) return true;
    if (frameCount <= 0) return false;
    const LocalFrame local{*this, masks[wrapped(frame, maskCount)], x, y, xscale, yscale, rotationOf(angle)};
    const int64_t L = rectangle[0], T = rectangle[1], R = rectangle[2], B = rectangle[3];
    const int64_t cx = (L + R) / 2, cy = (T + B) / 2, rx = (R - L) / 2, ry = (B - T) / 2;
    const int64_t left = std::max(box[0], rectangle[0]), top = std::max(box[1], rectangle[1]);
    const int64_t right = std::min(box[2], rectangle[2]), bottom = std::min(box[3], rectangle[3]);
    const bool fast = xscale == 1 && yscale == 1 && noRotation(angle);
    for (int64_t i = left; i <= right; ++i)
        for (int64_t j = top; j <= bottom; ++j) {
            if (ellipseTerm(i, cx, rx) + ellipseTerm(j, cy, ry) > 1) continue;  // NaN sums are tested
            if (fast ? local.solidAtOffset(int32_t(i), int32_t(j)) : local.solidAtWorld(double(i), double(j)))
                return true;
        }
    return false;
}

bool Sprite::maskHitsLine(int32_t frame, const int32_t* box, int32_t x, int32_t y, float xscale, float yscale,
                          float angle, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (x1 == x2 || y1 == y2) {
        const int32_t rectangle[4] = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
        return maskHitsRectangle(frame, box, x, y, xscale, yscale, angle, rectangle);
    }
    expandMasks();
    if (!masksReady) return true;
    if (frameCount <= 0) return false;
    const LocalFrame local{*this, masks[wrapped(frame, maskCount)], x, y, xscale, yscale, rotationOf(angle)};
    if (std::llabs(int64_t(x2) - x1) < std::llabs(int64_t(y2) - y1)) {
        // Walked by rows.
        const int64_t u = std::min(y1, y2), v = std::max(y1, y2);
        const int64_t xu = y1 < y2 ? x1 : x2, xv = y1 < y2 ? x2 : x1;
        const float w = float(xv - xu) / float(v - u);
        const int64_t last = std::min(int64_t(box[3]), v);
        for (int64_t j = std::max(u, int64_t(box[1])); j <= last; ++j)
            if (local.solidAtWorld(double(xu) + double(j - u) * w, double(j))) return true;
        return false;
    }
    // Walked by columns, left to right.
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const float w = float(int64_t(y2) - y1) / float(int64_t(x2) - x1);
    const int64_t last = std::min(int64_t(box[2]), int64_t(x2));
    for (int64_t i = std::max(int64_t(x1), int64_t(box[0])); i <= last; ++i)
        if (local.solidAtWorld(double(i), double(y1) + double(i - x1) * w)) return true;
    return false;
}

namespace {

// One side of the sprite-against-sprite test: its mask (null: solid frame)
// and how a world point becomes one of its pixels.
struct OverlapSide {
    const Sprite* sprite;
    const CollisionMask* mask;
    int32_t x, y;
    double rx, ry;  // reciprocal scales, rounded to single precision
    Rotation r;

    OverlapSide(const Sprite* s, int32_t frame, int32_t px, int32_t py, float xscale, float yscale, float angle)
        : sprite(s), mask(nullptr), x(px), y(py), rx(float(1.0f / xscale)), ry(float(1.0f / yscale)),
          r(rotationOf(angle)) {
        // A sprite that is not precise counts as solid whatever masks it holds.
        if (s->precise && s->masksReady && s->maskCount > 0) mask = &s->masks[wrapped(frame, s->maskCount)];
    }
    bool solidAt(int64_t fx, int64_t fy) const {
        if (fx < 0 || fy < 0 || fx >= sprite->width || fy >= sprite->height) return false;
        if (!mask) return true;
        const int64_t at = fy * sprite->width + fx;
        return at < mask->size && mask->bits[at] == 1;
    }
    bool solidAtOffset(int64_t i, int64_t j) const { return solidAt(sprite->xOrigin + i - x, sprite->yOrigin + j - y); }
    bool solidScaled(int64_t i, int64_t j) const {
        int32_t fx, fy;
        return truncatedPixel(double(i - x) * rx + sprite->xOrigin, sprite->width, fx) &&
               truncatedPixel(double(j - y) * ry + sprite->yOrigin, sprite->height, fy) && solidAt(fx, fy);
    }
    bool solidRotated(int64_t i, int64_t j) const {
        const double dx = double(i - x), dy = double(j - y);
        int32_t fx, fy;
        return truncatedPixel((dx * r.c + dy * r.s) * rx + sprite->xOrigin, sprite->width, fx) &&
               truncatedPixel((dy * r.c - dx * r.s) * ry + sprite->yOrigin, sprite->height, fy) && solidAt(fx, fy);
    }
};

}  // namespace

bool Sprite::masksOverlap(int32_t frameA, const int32_t* boxA, int32_t xA, int32_t yA, float xscaleA, float yscaleA,
                          float angleA, Sprite* spriteB, int32_t frameB, const int32_t* boxB, int32_t xB, int32_t yB,
                          float xscaleB, float yscaleB, float angleB) {
    if (!spriteB || frameCount <= 0 || spriteB->frameCount <= 0) return false;
    const InterpreterHooks& h = interpreterHooks;
    const bool profiled = h.profilerOn && h.profilerOn() && h.beginProfilerSection && h.endProfilerSection;
    if (profiled) h.beginProfilerSection(kProfileEngineStep, kProfileMaskOverlap);
    expandMasks();
    spriteB->expandMasks();
    const OverlapSide a(this, frameA, xA, yA, xscaleA, yscaleA, angleA);
    const OverlapSide b(spriteB, frameB, xB, yB, xscaleB, yscaleB, angleB);
    const int64_t left = std::max(boxA[0], boxB[0]), top = std::max(boxA[1], boxB[1]);
    const int64_t right = std::min(boxA[2], boxB[2]), bottom = std::min(boxA[3], boxB[3]);
    const bool unrotated = angleA == 0 && angleB == 0;
    const bool unscaled = unrotated && a.rx == 1 && a.ry == 1 && b.rx == 1 && b.ry == 1;
    bool hit = false;
    for (int64_t i = left; i <= right && !hit; ++i)
        for (int64_t j = top; j <= bottom; ++j) {
            const bool both = unscaled    ? a.solidAtOffset(i, j) && b.solidAtOffset(i, j)
                              : unrotated ? a.solidScaled(i, j) && b.solidScaled(i, j)
                                          : a.solidRotated(i, j) && b.solidRotated(i, j);
            if (both) {
                hit = true;
                break;
            }
        }
    if (profiled) h.endProfilerSection();
    return hit;
}
