/*
 * Reads a vector sprite's block of shapes, fills, bitmaps and frames into the sprite, makes its
 * masks and bounds, and creates or frees its textures through vectorGraphicsHooks.
 * parseVectorShapes drives the load: readBlock walks the block in file order with a BlockReader,
 * and sprite fields such as size and origin are set only once all of it has been read. The sprite
 * owns the items and the frame set from the moment they are stored in it, so a failed read is
 * undone by freeVectorShapes. Gradients are kept as colour stops and sampled into pixels by
 * gradientPixels.
 */
#include "data/vector_sprite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include <strings.h>

#include "base/path_layer.h"
#include "data/sprite_table.h"

VectorGraphicsHooks vectorGraphicsHooks;

namespace {

// Set in the block's first word when a version word follows; the other 31 bits are the length of
// the image tables. So 0x80000010 means a version word, then 16 bytes of tables.
constexpr uint32_t kVersionFlag = 0x80000000u;
constexpr int32_t kDefaultVersion = 4;
// 4 words of item and depth data, 8 of colour, 4 of bounds, 6 of matrix and 3 skipped make 25, as
// frame() reads them.
constexpr uint32_t kReferenceWords = 25;
// A mask side beyond this, or masks of more bytes than kMaxMaskBytes, are refused.
constexpr int64_t kMaxMaskSide = 16384;
// Counted as one byte per pixel: a single mask of 16384 x 16384 just fits, a second one does not.
constexpr uint64_t kMaxMaskBytes = uint64_t(1) << 28;

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8. The 64-bit type keeps a length near the
// 32-bit limit from wrapping.
uint64_t padded(uint64_t n) { return (n + 3) & ~uint64_t(3); }

// Red, green, blue, alpha bytes as 0xAARRGGBB.
uint32_t blockColour(uint32_t word) {
    const uint32_t r = word & 0xFF, g = (word >> 8) & 0xFF, b = (word >> 16) & 0xFF, a = word >> 24;
    return a << 24 | r << 16 | g << 8 | b;
}

// The block reader: every count is checked against the bytes left before use.
struct BlockReader {
    ByteReader& r;
    int32_t version = kDefaultVersion;

    // A count of elements of at least minBytes bytes each; false (error set)
    // when negative or past the bytes left.
    bool count(int32_t& out, uint64_t minBytes, const char* what) {
        const uint32_t at = r.position();
        out = r.i32();
        if (r.failed()) return false;
        if (out < 0 || uint64_t(out) * minBytes > r.remaining()) {
            r.fail(at, "vector block: %s count %d runs past the end", what, out);
            return false;
        }
        return true;
    }

    // Does no length check of its own: callers must have checked n against the bytes left, or the
    // resize could be huge.
    void points(std::vector<VectorPoint>& out, int32_t n) {
        out.resize(size_t(n));
        for (VectorPoint& p : out) {
            p.x = r.f32();
            p.y = r.f32();
        }
    }

    // n groups of `per` index words, each below limit.
    bool indices(std::vector<uint16_t>& out, int32_t n, int per, int32_t limit, const char* what) {
        out.resize(size_t(n) * size_t(per));
        for (uint16_t& index : out) {
            const uint32_t at = r.position();
            index = uint16_t(r.u32() & 0xFFFF);
            if (r.failed()) return false;
            // A negative limit turns the check off, as for the pairs.
            if (limit >= 0 && index >= limit) {
                r.fail(at, "vector block: %s index %u is past its %d vertices", what, unsigned(index), limit);
                return false;
            }
        }
        return true;
    }

    VectorMatrix matrix() {
        // Read into an array first, since C++ leaves the order in which call arguments are
        // evaluated open and the reads must follow the file.
        float f[6];
        for (float& v : f) v = r.f32();
        return VectorMatrix::fromAffine(f[0], f[1], f[2], f[3], f[4], f[5]);
    }

    bool triangleList(VectorTriangleList& list) {
        list.value0 = r.i32();
        list.fillIndex = r.i32();
        list.lineIndex = r.i32();
        const uint32_t countsAt = r.position();
        // Counts an older version does not store stay 0, so the code below handles all versions
        // alike. Version 4 stores five, version 5 seven, version 6 and later nine.
        int32_t c[9] = {};
        const int stored = version >= 6 ? 9 : version >= 5 ? 7 : 5;
        for (int k = 0; k < stored; ++k) c[k] = r.i32();
        if (r.failed()) return false;
        // Bytes per element: vertices, pairs, triangles, line vertices, line
        // triangles, fringe edges, fringe offsets, line fringe edges and offsets.
        static constexpr uint64_t kBytes[9] = {8, 8, 12, 8, 12, 8, 8, 8, 8};
        // One check of the sum covers every array read below. For example, 4 vertices and 2
        // triangles need 4 * 8 + 2 * 12 = 56 bytes.
        uint64_t total = 0;
        for (int k = 0; k < 9; ++k) {
            if (c[k] < 0) {
                r.fail(countsAt, "vector block: negative triangle-list count %d", c[k]);
                return false;
            }
            total += uint64_t(c[k]) * kBytes[k];
        }
        if (total > r.remaining()) {
            r.fail(countsAt, "vector block: triangle list of %llu bytes runs past the end", (unsigned long long)total);
            return false;
        }
        // Fringe offsets are per vertex: none at all, or one for every vertex.
        if ((c[6] != 0 && c[6] != c[0]) || (c[8] != 0 && c[8] != c[3])) {
            r.fail(countsAt, "vector block: %d fringe offsets for %d vertices (%d line fringe offsets for %d line vertices)",
                   c[6], c[0], c[8], c[3]);
            return false;
        }
        points(list.vertices, c[0]);
        // The && chain fixes the read order to that of the file and stops at the first bad index;
        // points() returns nothing, so the comma supplies true.
        return indices(list.pairs, c[1], 2, -1, "pair") && indices(list.triangles, c[2], 3, c[0], "triangle") &&
               (points(list.lineVertices, c[3]), true) &&
               indices(list.lineTriangles, c[4], 3, c[3], "line triangle") &&
               indices(list.fringeEdges, c[5], 2, c[0], "fringe edge") &&
               (points(list.fringeOffsets, c[6]), true) &&
               indices(list.lineFringeEdges, c[7], 2, c[3], "line fringe edge") &&
               (points(list.lineFringeOffsets, c[8]), true) && !r.failed();
    }

    bool fill(Sprite& sprite, std::unique_ptr<VectorFillStyle>& out, int32_t itemIndex) {
        const int32_t type = r.i32();
        if (r.failed()) return false;
        // Nothing more than the type word is read for an unknown type, and the empty entry keeps
        // later fill indices in step with the file.
        if (type < kVectorFillSolid || type > kVectorFillBitmap) return true;  // a null style
        auto style = std::make_unique<VectorFillStyle>();
        style->type = type;
        if (type == kVectorFillSolid) {
            style->colour = blockColour(r.u32());
        } else if (type == kVectorFillGradient) {
            style->gradientKind = r.i32();
            style->matrix = matrix();
            r.skip(12);
            int32_t stops = 0;
            if (!count(stops, 8, "gradient stop")) return false;
            style->stops.resize(size_t(stops));
            for (GradientStop& stop : style->stops) {
                stop.ratio = r.i32();
                stop.colour = blockColour(r.u32());
            }
        } else {
            style->flags = r.i32();
            style->bitmapId = r.i32();
            style->matrix = matrix();
            r.skip(12);
            // Only items before this one are searched, since the later slots are still null; a
            // bitmap must therefore come earlier in the block to be found. The first of several
            // equal ids wins.
            for (int32_t i = 0; i < itemIndex; ++i) {
                const VectorItem* item = sprite.shapeItems[i];
                if (item && item->kind == kVectorItemBitmap && item->id == style->bitmapId) {
                    style->bitmapIndex = i;
                    break;
                }
            }
        }
        // Checked before the hook runs, so it gets no half-read gradient.
        if (r.failed()) return false;
        if (type == kVectorFillGradient && vectorGraphicsHooks.createGradientTexture)
            vectorGraphicsHooks.createGradientTexture(sprite, *style);
        out = std::move(style);
        return true;
    }

    bool shape(Sprite& sprite, VectorShapeItem& item, int32_t itemIndex) {
        for (float& b : item.bounds) b = r.f32();
        int32_t subShapes = 0;
        if (!count(subShapes, 12, "sub-shape")) return false;
        item.subShapes.resize(size_t(subShapes));
        for (VectorSubShape& sub : item.subShapes) {
            int32_t fills = 0, lines = 0, lists = 0;
            const uint32_t at = r.position();
            fills = r.i32();
            lines = r.i32();
            lists = r.i32();
            if (r.failed()) return false;
            // The least each element can take: 4 bytes for a fill's type, 4 for a line colour, and
            // 32 for a list, which is 3 values and at least 5 counts. This bounds the resizes
            // below by the block's real size.
            if (fills < 0 || lines < 0 || lists < 0 ||
                uint64_t(fills) * 4 + uint64_t(lines) * 4 + uint64_t(lists) * 32 > r.remaining()) {
                r.fail(at, "vector block: sub-shape counts %d, %d, %d run past the end", fills, lines, lists);
                return false;
            }
            sub.fills.resize(size_t(fills));
            for (auto& f : sub.fills)
                if (!fill(sprite, f, itemIndex)) return false;
            sub.lineColours.resize(size_t(lines));
            for (uint32_t& c : sub.lineColours) c = blockColour(r.u32());
            sub.lists.resize(size_t(lists));
            for (VectorTriangleList& list : sub.lists)
                if (!triangleList(list)) return false;
        }
        return !r.failed();
    }

    bool bitmap(Sprite& sprite, VectorBitmapItem& item, const uint8_t* tables, uint32_t tablesLength) {
        const int32_t format = r.i32();
        const int32_t w = r.i32(), h = r.i32();
        const uint32_t at = r.position();
        const uint32_t l1 = r.u32(), l2 = r.u32(), l3 = r.u32();
        if (r.failed()) return false;
        // The padding applies to the three parts together, not to each: lengths 10, 5 and 2 give
        // 17, padded to 20.
        const uint64_t total = padded(uint64_t(l1) + l2 + l3);
        if (total > r.remaining()) {
            r.fail(at, "vector block: bitmap of %llu bytes runs past the end", (unsigned long long)total);
            return false;
        }
        const uint8_t* data = total ? r.bytesAt(r.position(), uint32_t(total), "vector bitmap") : nullptr;
        r.skip(uint32_t(total));
        if (r.failed()) return false;
        if (vectorGraphicsHooks.decodeVectorBitmap && data)
            vectorGraphicsHooks.decodeVectorBitmap(sprite, item, format, w, h, l1, l2, l3, data, data + l1,
                                                   data + l1 + l2, tables, tablesLength);
        return true;
    }

    bool frame(VectorFrame& frame) {
        int32_t refs = 0;
        if (!count(refs, 4 * uint64_t(kReferenceWords), "shape reference")) return false;
        frame.left = r.f32() * kVectorScale;
        frame.right = r.f32() * kVectorScale;
        frame.top = r.f32() * kVectorScale;
        frame.bottom = r.f32() * kVectorScale;
        frame.refs.resize(size_t(refs));
        for (VectorShapeRef& ref : frame.refs) {
            ref.itemFlag = r.i32();
            ref.itemIndex = r.i32();
            ref.depth = r.i32();
            ref.clipDepth = r.i32();
            // Stored red, green, blue, alpha; kept blue, green, red, alpha.
            static constexpr int kOrder[4] = {2, 1, 0, 3};
            // Read whole before reordering: stored index 0, red, ends up at index 2, and stored
            // index 2, blue, at index 0.
            int32_t multiply[4], add[4];
            for (int32_t& v : multiply) v = r.i32();
            for (int32_t& v : add) v = r.i32();
            for (int k = 0; k < 4; ++k) {
                ref.multiply[k] = multiply[kOrder[k]];
                ref.add[k] = ref.fringeAdd[k] = add[kOrder[k]];
            }
            for (float& b : ref.bounds) b = r.f32() * kVectorScale;
            ref.matrix = matrix();
            r.skip(12);
        }
        return !r.failed();
    }
};

// Reads the parts in file order: image tables, items, frame set header, frames, mask runs. On
// false the sprite may hold a partly filled item array or frame set, which the caller must free.
// The run pointers handed back lead into the block's bytes, so they must be used while those bytes
// live.
bool readBlock(Sprite& sprite, ByteReader& r, std::vector<const uint8_t*>& runs, std::vector<int32_t>& runLengths,
               int32_t& maskWidth, int32_t& maskHeight) {
    BlockReader b{r};
    const uint32_t first = r.u32();
    uint32_t tablesLength = first;
    if (first & kVersionFlag) {
        tablesLength = first & ~kVersionFlag;
        b.version = r.i32();
    }
    if (r.failed()) return false;
    const uint8_t* tables = nullptr;
    if (tablesLength) {
        if (padded(tablesLength) > r.remaining()) {
            r.fail(r.position(), "vector block: %u bytes of image tables run past the end", tablesLength);
            return false;
        }
        tables = r.bytesAt(r.position(), tablesLength, "vector image tables");
        r.skip(uint32_t(padded(tablesLength)));
    }
    int32_t items = 0;
    if (!b.count(items, 8, "item")) return false;
    // The trailing () sets all slots to null, so freeVectorShapes can delete the whole array after
    // a read that stops halfway.
    sprite.shapeItems = new VectorItem*[size_t(items)]();
    sprite.shapeItemCount = items;
    for (int32_t i = 0; i < items; ++i) {
        const int32_t kind = r.i32();
        const int32_t id = r.i32();
        if (r.failed()) return false;
        // Other kinds still get a plain item, so references by item index keep matching the file.
        VectorItem* item = kind == kVectorItemShape    ? new VectorShapeItem()
                           : kind == kVectorItemBitmap ? new VectorBitmapItem()
                                                       : new VectorItem();
        item->kind = kind;
        item->id = id;
        // Stored before its body is read, so a failure inside shape() or bitmap() leaves it for
        // freeVectorShapes to delete.
        sprite.shapeItems[i] = item;
        if (kind == kVectorItemShape && !b.shape(sprite, *static_cast<VectorShapeItem*>(item), i)) return false;
        if (kind == kVectorItemBitmap && !b.bitmap(sprite, *static_cast<VectorBitmapItem*>(item), tables, tablesLength))
            return false;
    }

    auto* set = new VectorFrameSet();
    sprite.vectorFrames = set;
    set->word = r.i32();
    int32_t frames = 0;
    // 20 bytes is an empty frame: its reference count and four bounds.
    if (!b.count(frames, 20, "frame")) return false;
    set->left = r.f32() * kVectorScale;
    set->right = r.f32() * kVectorScale;
    set->top = r.f32() * kVectorScale;
    set->bottom = r.f32() * kVectorScale;
    const uint32_t masksAt = r.position();
    const int32_t masks = r.i32();
    maskWidth = r.i32();
    maskHeight = r.i32();
    if (r.failed()) return false;
    // Each mask has at least a 4-byte length word. The sides are limited before they are
    // multiplied, so the 64-bit product cannot overflow; with no masks, the stored sides are not
    // checked.
    if (masks < 0 || uint64_t(masks) * 4 > r.remaining() ||
        (masks > 0 && (maskWidth < 0 || maskHeight < 0 || maskWidth > kMaxMaskSide || maskHeight > kMaxMaskSide ||
                       uint64_t(masks) * uint64_t(maskWidth) * uint64_t(maskHeight) > kMaxMaskBytes))) {
        r.fail(masksAt, "vector block: %d masks of %d x %d are refused", masks, maskWidth, maskHeight);
        return false;
    }
    set->frames.resize(size_t(frames));
    for (VectorFrame& frame : set->frames)
        if (!b.frame(frame)) return false;
    for (int32_t i = 0; i < masks; ++i) {
        int32_t length = 0;
        if (!b.count(length, 1, "mask run")) return false;
        runs.push_back(length ? r.bytesAt(r.position(), uint32_t(length), "vector mask") : nullptr);
        runLengths.push_back(length);
        // The last run may end the block without its padding: length 5 with 6 bytes left skips 5
        // instead of 8.
        if (padded(uint64_t(length)) > r.remaining()) r.skip(uint32_t(length));
        else r.skip(uint32_t(padded(uint64_t(length))));
    }
    return !r.failed();
}

float cornerDistance(int32_t x, int32_t y, int32_t ox, int32_t oy) {
    // Subtracting in 64 bits avoids signed overflow for coordinates far apart.
    const float dx = float(int64_t(x) - ox), dy = float(int64_t(y) - oy);
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

// Takes the two rows a c tx and b d ty and stores them by column: a and b at 0 and 1, c and d at 4
// and 5, tx and ty at 12 and 13. The other elements keep the defaults of VectorMatrix.
VectorMatrix VectorMatrix::fromAffine(float a, float c, float tx, float b, float d, float ty) {
    VectorMatrix out;
    out.m[0] = a;
    out.m[1] = b;
    out.m[4] = c;
    out.m[5] = d;
    out.m[12] = tx;
    out.m[13] = ty;
    return out;
}

// Cuts toward zero, so -3.7 gives -3, and clamps first because converting an out-of-range float to
// int is undefined in C++. 2147483647.0f rounds to 2147483648, so >= catches the first value that
// does not fit.
int32_t truncateToInt32(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return int32_t(value);
}

// Replaces whatever shapes the sprite held. On failure they are gone and the sprite has none,
// while its size, box and origin are as before.
bool parseVectorShapes(Sprite& sprite, ByteReader& block, int32_t xOrigin, int32_t yOrigin) {
    sprite.freeVectorShapes();
    std::vector<const uint8_t*> runs;
    std::vector<int32_t> runLengths;
    int32_t maskWidth = 0, maskHeight = 0;
    if (!readBlock(sprite, block, runs, runLengths, maskWidth, maskHeight)) {
        sprite.freeVectorShapes();
        return false;
    }
    const VectorFrameSet& set = *sprite.vectorFrames;
    const bool fromData = sprite.vectorFromData;
    if (!runs.empty()) {
        sprite.width = maskWidth;
        sprite.height = maskHeight;
        if (!fromData) sprite.precise = true;
        sprite.makeMasksFromRuns(runs.data(), runLengths.data(), int32_t(runs.size()));
    } else {
        sprite.width = truncateToInt32(set.right);
        sprite.height = truncateToInt32(set.bottom);
        if (!fromData) sprite.precise = false;
    }
    if (!fromData) {
        sprite.bboxMode = int32_t(BoundingBoxMode::Automatic);
        sprite.preload = true;
    }
    // A sprite from the data file that is not precise keeps the box and origin it already has, and
    // the origin arguments are ignored.
    if (!fromData || sprite.precise) {
        sprite.bboxLeft = truncateToInt32(set.left);
        sprite.bboxRight = truncateToInt32(set.right);
        sprite.bboxTop = truncateToInt32(set.top);
        sprite.bboxBottom = truncateToInt32(set.bottom);
        sprite.xOrigin = xOrigin;
        sprite.yOrigin = yOrigin;
    }
    sprite.frameCount = int32_t(set.frames.size());
    sprite.transparent = true;
    sprite.kind = SpriteKind::Vector;
    // The radius reaches from the origin to the farthest corner, so it must follow the box and
    // origin settings above. Box 0..3 by 0..4 with origin 0, 0 gives 5.
    const int32_t l = sprite.bboxLeft, t = sprite.bboxTop, r = sprite.bboxRight, b = sprite.bboxBottom;
    const float radius = std::max({cornerDistance(r, t, sprite.xOrigin, sprite.yOrigin),
                                   cornerDistance(l, b, sprite.xOrigin, sprite.yOrigin),
                                   cornerDistance(r, b, sprite.xOrigin, sprite.yOrigin),
                                   cornerDistance(l, t, sprite.xOrigin, sprite.yOrigin)});
    sprite.boundingRadius = truncateToInt32(radius);
    return true;
}

// Finds the first stop at or above the ratio and blends it with the one before in 256ths, channel
// by channel. From 0xFF000000 at 0 to 0xFFFFFFFF at 255, ratio 128 gives d = 128 * 256 / 255 =
// 128, and red, green and blue become 255 * 128 / 256 = 127. Ratios outside the stops take the
// nearest end's colour, and no stops give 0.
uint32_t gradientColourAt(const VectorFillStyle* gradient, int32_t ratio) {
    if (!gradient || gradient->stops.empty()) return 0;
    const std::vector<GradientStop>& stops = gradient->stops;
    ratio = std::clamp(ratio, 0, 255);
    if (ratio < stops[0].ratio) return stops[0].colour;
    for (size_t i = 1; i < stops.size(); ++i) {
        if (stops[i].ratio < ratio) continue;
        const int64_t r0 = stops[i - 1].ratio, r1 = stops[i].ratio;
        // Two stops at one ratio would divide by zero; d = 0 takes the earlier colour.
        const int64_t d = r1 == r0 ? 0 : (int64_t(ratio) - r0) * 256 / (r1 - r0);
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const int64_t c0 = (stops[i - 1].colour >> shift) & 0xFF, c1 = (stops[i].colour >> shift) & 0xFF;
            // Stops out of order give d outside 0..256; the channel stays a byte.
            const int64_t c = std::clamp<int64_t>(c0 * (256 - d) / 256 + c1 * d / 256, 0, 255);
            out |= uint32_t(c) << shift;
        }
        return out;
    }
    return stops.back().colour;
}

// A kind other than 0 and 1 gives no pixels and a size of 0 x 0.
std::vector<uint32_t> gradientPixels(const VectorFillStyle& gradient, int32_t& width, int32_t& height) {
    std::vector<uint32_t> pixels;
    width = height = 0;
    if (gradient.gradientKind == 0) {
        width = kLinearTextureWidth;
        height = 1;
        for (int32_t i = 0; i < width; ++i) pixels.push_back(gradientColourAt(&gradient, i));
    } else if (gradient.gradientKind == 1) {
        width = height = kRadialTextureSide;
        const int32_t centre = kRadialTextureSide / 2 - 1;
        for (int32_t i = 0; i < height; ++i)
            for (int32_t j = 0; j < width; ++j) {
                const float dx = float(j - centre), dy = float(i - centre);
                const float dist = std::sqrt(dx * dx + dy * dy);
                pixels.push_back(gradientColourAt(&gradient, int32_t(dist / kRadialRampDistance * kRadialRampRatio)));
            }
    }
    return pixels;
}

void Sprite::freeVectorTextures() {
    // A slot of -1 means no texture, so a second call finds nothing to free. The slot is cleared
    // even without a hook.
    auto release = [](int32_t& slot, DeviceTexture*& texture) {
        if (slot >= 0 && vectorGraphicsHooks.freeTexture) vectorGraphicsHooks.freeTexture(slot);
        slot = -1;
        texture = nullptr;
    };
    for (int32_t i = 0; i < shapeItemCount; ++i) {
        VectorItem* item = shapeItems[i];
        if (!item) continue;
        if (item->kind == kVectorItemBitmap) {
            auto* bitmap = static_cast<VectorBitmapItem*>(item);
            release(bitmap->textureSlot, bitmap->texture);
        } else if (item->kind == kVectorItemShape) {
            for (VectorSubShape& sub : static_cast<VectorShapeItem*>(item)->subShapes)
                for (auto& fill : sub.fills)
                    if (fill) release(fill->textureSlot, fill->texture);
        }
    }
}

// Rebuilds textures from the pixels and stops kept in the items, without reading the block again.
// Old slots are released first, or their numbers would be overwritten and lost.
void Sprite::createVectorTextures() {
    freeVectorTextures();
    for (int32_t i = 0; i < shapeItemCount; ++i) {
        VectorItem* item = shapeItems[i];
        if (!item) continue;
        if (item->kind == kVectorItemBitmap) {
            auto* bitmap = static_cast<VectorBitmapItem*>(item);
            if (!bitmap->pixels.empty() && vectorGraphicsHooks.createTexture)
                bitmap->textureSlot = vectorGraphicsHooks.createTexture(bitmap->pixels.data(), bitmap->width,
                                                                        bitmap->height, &bitmap->texture);
        } else if (item->kind == kVectorItemShape) {
            for (VectorSubShape& sub : static_cast<VectorShapeItem*>(item)->subShapes)
                for (auto& fill : sub.fills)
                    if (fill && fill->type == kVectorFillGradient && vectorGraphicsHooks.createGradientTexture)
                        vectorGraphicsHooks.createGradientTexture(*this, *fill);
        }
    }
}

void Sprite::freeVectorShapes() {
    // Must come first: the texture slots live in the items deleted below.
    freeVectorTextures();
    for (int32_t i = 0; i < shapeItemCount; ++i) delete shapeItems[i];
    delete[] shapeItems;
    shapeItems = nullptr;
    shapeItemCount = 0;
    delete vectorFrames;
    vectorFrames = nullptr;
}

bool isVectorFilePath(const char* path) {
    if (!path) return false;
    const size_t n = std::strlen(path), e = std::strlen(kVectorFileExtension);
    // n > e asks for at least one character before the extension and keeps n - e from wrapping.
    return n > e && strncasecmp(path + n - e, kVectorFileExtension, e) == 0;
}

// A save file wins over a bundled file of the same path. If neither exists the sprite is
// unchanged.
bool Sprite::loadVectorFromFile(const char* path, int32_t x, int32_t y) {
    if (!path) return false;
    std::optional<std::vector<uint8_t>> bytes;
    if (saveFileExists(path)) bytes = readSaveFile(path);
    else if (bundleFileExists(path)) bytes = readBundleFile(path);
    if (!bytes || bytes->size() > UINT32_MAX) return false;
    DataError error;
    ByteReader block(bytes->data(), uint32_t(bytes->size()), 0, uint32_t(bytes->size()), &error, path, "vector");
    // Must be set before parsing: it makes parseVectorShapes take x and y as the origin and set
    // the box and precise itself.
    vectorFromData = false;
    return parseVectorShapes(*this, block, x, y);
}
