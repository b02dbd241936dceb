// The legacy sprite stream: one record (versions 542 and 800) with its masks,
// and the list of records (versions 400 and 800). Every count and size is
// checked against the bytes left before anything is allocated for it.
#include <algorithm>
#include <cstdint>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/collision_mask.h"
#include "data/memory_stream.h"
#include "data/sprite_table.h"
#include "graphics/images/pixel_image.h"
#include "graphics/images/sprite_making.h"

namespace {

constexpr int32_t kRecordVersionOld = 542;
constexpr int32_t kRecordVersion = 800;
constexpr int32_t kMaskVersion = 800;
constexpr int32_t kListVersionPlain = 400;
constexpr int32_t kListVersionCompressed = 800;
constexpr int32_t kImageCompressedTag = 540;
constexpr int32_t kImagePlainTag = 800;
// The smallest image form (a tag and a valid flag) takes eight bytes.
constexpr int64_t kSmallestImageBytes = 8;
// zlib never inflates one byte into more than about 1032.
constexpr uint64_t kMostInflatedPerByte = 1032;

int64_t bytesLeft(const MemoryStream* stream) { return std::max<int64_t>(stream->size() - stream->position(), 0); }

// Whether the image at the stream's position could be read from the bytes
// left: its block lies inside the stream and could hold its pixels.
bool imageFits(MemoryStream* stream) {
    const int64_t start = stream->position();
    const int64_t left = bytesLeft(stream);
    if (left < 4) return false;
    const int32_t tag = stream->readInt32();
    bool fits = true;
    if (tag == kImageCompressedTag) {
        if (left < kSmallestImageBytes) {
            fits = false;
        } else if (stream->readBool()) {
            const int32_t w = stream->readInt32(), h = stream->readInt32(), length = stream->readInt32();
            fits = left >= 20 && w > 0 && h > 0 && length >= 0 && length <= left - 20 &&
                   uint64_t(w) * uint64_t(h) * 4 <= uint64_t(length) * kMostInflatedPerByte + 64;
        }
    } else if (tag == kImagePlainTag) {
        const int32_t w = stream->readInt32(), h = stream->readInt32(), length = stream->readInt32();
        fits = left >= 16 && w > 0 && h > 0 && length >= 0 && length <= left - 16 &&
               uint64_t(w) * uint64_t(h) * 4 <= uint64_t(length);
    }
    stream->setPosition(start);
    return fits;
}

// Frame images read one after another; false when one could not be in the stream.
bool readFrameImages(Sprite& sprite, MemoryStream* stream, bool sizeFollowsImages) {
    if (sprite.frameCount < 0 || sprite.frameCount > bytesLeft(stream) / kSmallestImageBytes) {
        debugErrorStream.print("Sprite stream: %d frames do not fit in the stream\n", sprite.frameCount);
        sprite.frameCount = 0;
        return false;
    }
    if (sprite.frameCount == 0) return true;
    sprite.frameImages = new PixelImage*[size_t(sprite.frameCount)]();
    sprite.frameImageCount = sprite.frameCount;
    for (int32_t i = 0; i < sprite.frameCount; ++i) {
        if (!imageFits(stream)) {
            debugErrorStream.print("Sprite stream: frame %d does not fit in the stream\n", i);
            return false;
        }
        auto* image = new PixelImage();
        image->constructFromStream(stream);
        if (!image->valid()) {
            delete image;
            continue;
        }
        if (sizeFollowsImages) {
            sprite.width = image->width();
            sprite.height = image->height();
        }
        sprite.frameImages[i] = image;
    }
    return true;
}

bool fitsInt32(MemoryStream* stream, int64_t words) { return words >= 0 && words <= bytesLeft(stream) / 4; }

}  // namespace

bool Sprite::readFromStream(MemoryStream* stream) {
    reset();
    if (!stream || !fitsInt32(stream, 1)) return false;
    const int32_t version = stream->readInt32();
    if (version == kRecordVersionOld) {
        if (!fitsInt32(stream, 14)) return false;
        width = stream->readInt32();
        height = stream->readInt32();
        bboxLeft = stream->readInt32();
        bboxRight = stream->readInt32();
        bboxBottom = stream->readInt32();
        bboxTop = stream->readInt32();
        transparent = stream->readBool();
        smooth = stream->readBool();
        preload = stream->readBool();
        bboxMode = stream->readInt32();
        precise = stream->readBool();
        xOrigin = stream->readInt32();
        yOrigin = stream->readInt32();
        frameCount = stream->readInt32();
        if (!readFrameImages(*this, stream, false)) return false;
        // The masks are made at the stored size: it must be one the frames could hold.
        // One mask per frame: together no larger than the frames read.
        int64_t largest = 0, pixels = 0;
        for (int32_t i = 0; i < frameImageCount; ++i)
            if (frameImages[i]) {
                const int64_t n = int64_t(frameImages[i]->width()) * frameImages[i]->height();
                largest = std::max(largest, n);
                pixels += n;
            }
        if (width < 0 || height < 0 ||
            (frameCount > 0 && (int64_t(width) * height > largest || int64_t(width) * height * frameCount > pixels))) {
            debugErrorStream.print("Sprite stream: size %d x %d is larger than its frames\n", width, height);
            return false;
        }
        makeMasksFromImages();
        return true;
    }
    if (version != kRecordVersion) {
        debugErrorStream.print("Sprite stream: record version %d is neither 542 nor 800\n", version);
        return false;
    }
    if (!fitsInt32(stream, 3)) return false;
    xOrigin = stream->readInt32();
    yOrigin = stream->readInt32();
    frameCount = stream->readInt32();
    if (!readFrameImages(*this, stream, true)) return false;
    if (!fitsInt32(stream, 1)) return false;
    maskPerFrame = stream->readBool();
    if (frameCount > 0) {
        const int32_t count = maskPerFrame ? frameCount : 1;
        // Each mask takes at least its version word.
        if (!fitsInt32(stream, count)) return false;
        freeMasks();
        // Each mask's bits are made when its booleans are read.
        masks = new CollisionMask[size_t(count)];
        maskCount = count;
        bool skipped = false;
        for (int32_t i = 0; i < count; ++i) {
            if (!readMaskFromStream(i, stream)) return false;
            if (!masks[i].bits) skipped = true;
        }
        // A mask of another version was skipped: the sprite keeps no masks.
        if (skipped) freeMasks();
    }
    computeBounds();
    return true;
}

bool Sprite::readMaskFromStream(int32_t maskIndex, MemoryStream* stream) {
    if (!stream || !fitsInt32(stream, 1)) return false;
    if (stream->readInt32() != kMaskVersion) return true;
    if (!fitsInt32(stream, 6)) return false;
    const int32_t w = stream->readInt32(), h = stream->readInt32();
    for (int i = 0; i < 4; ++i) stream->readInt32();
    if (w < 0 || h < 0 || !fitsInt32(stream, int64_t(w) * h)) {
        debugErrorStream.print("Sprite stream: a %d x %d mask does not fit in the stream\n", w, h);
        return false;
    }
    if (maskIndex < 0 || maskIndex >= maskCount || !masks || masks[maskIndex].bits) return false;
    // The collision tests index masks by the sprite's size.
    if (w != width || h != height) {
        debugErrorStream.print("Sprite stream: a %d x %d mask for a %d x %d sprite\n", w, h, width, height);
        return false;
    }
    CollisionMask& mask = masks[maskIndex];
    mask.size = w * h;
    mask.bits = new uint8_t[size_t(mask.size)]();
    for (int32_t i = 0; i < mask.size; ++i) mask.bits[i] = stream->readBool() ? 1 : 0;
    masksReady = true;
    return true;
}

bool loadSpritesFromStream(MemoryStream* stream) {
    resetSprites();
    if (!stream || bytesLeft(stream) < 8) return false;
    const int32_t version = stream->readInt32();
    if (version != kListVersionPlain && version != kListVersionCompressed) {
        debugErrorStream.print("Sprite stream: list version %d is neither 400 nor 800\n", version);
        return false;
    }
    const int32_t count = stream->readInt32();
    // Every slot takes at least four bytes.
    if (count < 0 || int64_t(count) * 4 > bytesLeft(stream)) {
        debugErrorStream.print("Sprite stream: %d slots do not fit in the stream\n", count);
        return false;
    }
    sizeSpriteTable(count);
    for (int32_t i = 0; i < count; ++i) {
        MemoryStream* slot = stream;
        if (version == kListVersionCompressed) {
            slot = stream->readCompressedSubStream();
            if (!slot) {
                debugErrorStream.print("Sprite stream: slot %d is not a compressed block\n", i);
                return false;
            }
        }
        bool ok = fitsInt32(slot, 1);
        if (ok && slot->readBool()) {
            char* name = nullptr;
            ok = fitsInt32(slot, 1);
            if (ok) slot->readString(&name);
            Sprite* sprite = ok ? newNamedSprite(i, name) : nullptr;
            freeTracked(name);
            ok = sprite && sprite->readFromStream(slot);
            // readFromStream resets the sprite, forgetting its slot.
            if (sprite) spriteForSlot(i);
        }
        if (slot != stream) MemoryStream::destroy(slot);
        if (!ok) return false;
    }
    return true;
}
