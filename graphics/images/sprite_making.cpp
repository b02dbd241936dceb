/*
 * Builds the frame images of sprites at run time and offers the sprite table's add, refill, copy
 * and assign operations on top of that. A file's bytes are recognised by suffix or leading bytes,
 * decoded to 32-bit pixels, packed into a PackedDibImage and then cut or extracted into one
 * PixelImage per frame. Textures, page entries, bounds and masks are derived from those frame
 * images, so they are made after the images change. A sprite's frames may instead be page entries
 * that lie in the data file, with ownsPageEntries false; such frames must be read back into images
 * before they can be extended.
 */
#include "graphics/images/sprite_making.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "base/tracking_allocator.h"
#include "data/image_budget.h"
#include "data/skeleton_sprite.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "data/vector_sprite.h"
#include "graphics/images/dib_image.h"
#include "graphics/images/image_decoders.h"
#include "graphics/images/pixel_image.h"
#include "graphics/textures/texture_region_dib.h"
#include "graphics/textures/texture_table.h"
#include "vm/runtime_error.h"

namespace {

// Sprite::reset forgets the slot the sprite stands in; these operations keep it.
void resetKeepingSlot(Sprite& sprite) {
    // Both values are read before the reset and written after it; only the name pointer is carried
    // over, not a copy of its text.
    const char* name = sprite.name;
    const int32_t index = sprite.index;
    sprite.reset();
    sprite.name = name;
    sprite.index = index;
}

// A new image, or null when it came out invalid.
PixelImage* keepValid(PixelImage* image) {
    // Takes ownership of the image: the caller gets it back or it is deleted. A frame array can
    // therefore hold null slots, and code that walks one must test each slot.
    if (image->valid()) return image;
    delete image;
    return nullptr;
}

// new[] leaves the pointers unset, so the null fill is what lets a loop skip a frame with
// continue, or delete a half-filled array. The count must not be negative, since the cast to
// size_t would make it huge.
PixelImage** newFrameArray(int32_t count) {
    auto** frames = new PixelImage*[size_t(count)];
    std::fill(frames, frames + count, nullptr);
    return frames;
}

// The frame made from one image, as setFromImage and addFrameFromImage make it.
PixelImage* frameOfDib(const DibImage& dib, bool key, bool smooth, bool plain) {
    auto* frame = new PixelImage();
    // The plain way copies a 32-bit image with its alpha unchanged and takes no other depth.
    if (plain) frame->constructFromDib(dib, key, smooth);
    else frame->constructFromAnyDib(dib, key, smooth);
    return keepValid(frame);
}

// The whole file from the save area, else the bundle.
std::optional<std::vector<uint8_t>> readGameFile(const char* path) {
    // A file in the save area hides a bundled one of the same path. If reading the saved file
    // fails, that result is returned and the bundle is not tried.
    if (saveFileExists(path)) return readSaveFile(path);
    if (bundleFileExists(path)) return readBundleFile(path);
    return std::nullopt;
}

// The length is compared first, so memcmp does not read past the end of a file shorter than the
// prefix.
bool startsWith(const uint8_t* data, size_t length, const char* prefix, size_t prefixLength) {
    return data && length >= prefixLength && std::memcmp(data, prefix, prefixLength) == 0;
}

// A skeleton file (by its suffix) becomes the sprite's skeleton when it loads
// complete; false leaves the sprite as it was.
bool loadSkeletonFile(Sprite& sprite, const char* path) {
    if (!isSkeletonFilePath(path)) return false;
    auto holder = std::make_unique<SkeletonData>();
    if (!holder->initFromFile(path)) return false;
    // The reset waits until the skeleton has loaded completely; until then the holder owns it, and
    // a failure frees it without touching the sprite.
    sprite.reset();
    sprite.skeleton = holder.release();
    // This is the largest int32_t, not a number of images. Loops over frameImages have to go by
    // frameImageCount instead.
    sprite.frameCount = 0x7FFFFFFF;
    sprite.kind = SpriteKind::Skeleton;
    ++skeletalSpritesMade;
    return true;
}

}  // namespace

// ---- frames from files and pixels ----

bool Sprite::loadFromFile(const SpriteLoadRequest& request) {
    if (!request.path) return false;
    // Skeletons are told by their suffix, so they are tried before the bytes are read; the image
    // formats below are told by their content, whatever the suffix.
    if (loadSkeletonFile(*this, request.path)) return true;
    std::optional<std::vector<uint8_t>> bytes = readGameFile(request.path);
    if (!bytes) return false;
    const uint8_t* data = bytes->data();
    const size_t length = bytes->size();
    ImageNameScope naming(request.path);
    // A file with JPEG or GIF leading bytes that fails to decode falls through to the PNG decoder,
    // which gives the final answer. The four bytes GIF8 match both GIF87a and GIF89a.
    if (startsWith(data, length, "\xFF\xD8\xFF", 3) && setFromJpeg(data, length, request)) return true;
    if (startsWith(data, length, "GIF8", 4) && setFromGif(data, length, request)) return true;
    return setFromPng(data, length, request);
}

// What a decode charges to the image budget is the sprite's until its frames go.
bool Sprite::setFromPng(const uint8_t* data, size_t length, const SpriteLoadRequest& request) {
    ImageNameScope kept(nullptr, ImageKept::RunTimeImage);
    return loadChargingImage(imageCharge, [&] {
        int w = 0, h = 0;
        // These pixels belong to the decoder's cache and are not freed here. They must stay until
        // setFromPixels has packed them, so the cache is released after it, and also when the
        // decode gave null.
        const uint32_t* pixels = decodePngCached(data, length, &w, &h, false);
        const bool ok = pixels && setFromPixels(pixels, w, h, request);
        releaseCachedPng();
        return ok;
    });
}

namespace {

// A JPEG or GIF decode's pixels set as the sprite's frames, then freed.
template <typename Decode>
bool setFromDecodedPixels(Sprite& sprite, const SpriteLoadRequest& request, Decode decode) {
    ImageNameScope kept(nullptr, ImageKept::RunTimeImage);
    return loadChargingImage(sprite.imageCharge, [&] {
        int w = 0, h = 0;
        uint32_t* pixels = decode(&w, &h);
        // Leaving here on a failed decode comes before setFromPixels resets the sprite, so its old
        // frames are not replaced.
        if (!pixels) return false;
        sprite.setFromPixels(pixels, w, h, request);
        // Unlike the cached PNG pixels, this buffer is owned here. It can go now because the
        // frames hold pixels of their own.
        TrackingAllocator::free(pixels);
        return true;
    });
}

}  // namespace

bool Sprite::setFromJpeg(const uint8_t* data, size_t length, const SpriteLoadRequest& request) {
    return setFromDecodedPixels(*this, request, [&](int* w, int* h) { return decodeJpeg(data, length, w, h); });
}

bool Sprite::setFromGif(const uint8_t* data, size_t length, const SpriteLoadRequest& request) {
    return setFromDecodedPixels(*this, request, [&](int* w, int* h) { return decodeGif(data, length, w, h); });
}

// Packs the pixels, lets one of two helpers make the frames, then fills in the remaining settings.
// The result is true whatever the helpers made, so frameImageCount is what tells whether there are
// frames.
bool Sprite::setFromPixels(const uint32_t* pixels, int32_t w, int32_t h, const SpriteLoadRequest& request) {
    std::unique_ptr<PackedDibImage> holder = newPackedDibImage(pixels, w, h);
    // Several packed images become one frame each, and request.frames is not used; a single image
    // is treated as a strip and cut into request.frames pieces.
    if (holder->imageCount() > 1)
        setFromImageFrames(*holder, request.removeBackground, request.smooth);
    else
        setFromImageStrip(*holder, request.removeBackground, request.smooth, request.frames, request.plain);
    holder.reset();
    // These settings follow the helpers because both begin with a reset, which would wipe them.
    // finishFrameImages comes last, when the images, the box mode and the precise flag are all in
    // place.
    xOrigin = request.xOrigin;
    yOrigin = request.yOrigin;
    bboxMode = int32_t(BoundingBoxMode::Automatic);
    preload = true;
    precise = request.precise;
    finishFrameImages();
    return true;
}

void Sprite::setFromImageFrames(const PackedDibImage& holder, bool removeBackground, bool smoothEdges) {
    resetKeepingSlot(*this);
    transparent = removeBackground;
    smooth = smoothEdges;
    const int32_t count = holder.imageCount();
    if (count <= 0) return;
    frameImages = newFrameArray(count);
    for (int32_t i = 0; i < count; ++i) {
        std::unique_ptr<DibImage> dib = holder.extractImage(i);
        // An image that cannot be extracted leaves its slot null but still counts as a frame, so
        // later frames keep their numbers.
        if (!dib) continue;
        if (i == 0) {
            width = dib->width();
            height = dib->height();
        }
        auto* frame = new PixelImage();
        frame->constructFromAnyDib(*dib, removeBackground, smoothEdges);
        frameImages[i] = keepValid(frame);
    }
    frameCount = frameImageCount = count;
}

void Sprite::setFromImageStrip(const PackedDibImage& holder, bool removeBackground, bool smoothEdges,
                               int32_t frames, bool plain) {
    std::unique_ptr<DibImage> image = holder.extractImage(0);
    resetKeepingSlot(*this);
    transparent = removeBackground;
    smooth = smoothEdges;
    // On this return the sprite has already been reset, so it stays without frames, with only the
    // two flags set.
    if (!image || image->width() <= 0 || image->height() <= 0) {
        debugOutputStream.print("Sprite strip has no image to cut frames from\n");
        return;
    }
    int32_t count = std::max(frames, 1);
    // More frames than pixel columns would make frames of no width.
    count = std::min(count, image->width());
    PixelImage whole;
    // Keying and smoothing run once over the whole strip, before the cut, so the background is
    // chosen for the strip and not afresh for each frame. A plain strip skips both and keeps its
    // alpha.
    if (plain) whole.constructFromDibKeyed(*image, false, false, true);
    else whole.constructFromDibKeyed(*image, removeBackground, smoothEdges, false);
    // The division rounds down and leftover columns on the right are dropped: a strip 100 wide
    // with 8 frames gives frames 12 wide, using columns 0 to 95. Since count is at most the image
    // width, the result is at least 1.
    width = image->width() / count;
    height = image->height();
    frameImages = newFrameArray(count);
    for (int32_t i = 0; i < count; ++i) {
        auto* frame = new PixelImage();
        // With frames 12 wide, frame 2 starts at column 24. The last frame ends at count × width,
        // which is never past the strip's edge, as constructCrop requires.
        frame->constructCrop(whole, i * width, 0, width, height);
        frameImages[i] = keepValid(frame);
    }
    frameCount = frameImageCount = count;
}

// Makes a sprite of exactly one frame. The size comes from the image itself, so it is set even if
// the frame turns out invalid and its slot is null.
void Sprite::setFromImage(const DibImage& image, bool preciseMasks, bool transparentKey, bool smoothEdges,
                          bool preloadTexture, int32_t x, int32_t y, bool plain) {
    resetKeepingSlot(*this);
    frameCount = 1;
    width = image.width();
    height = image.height();
    transparent = transparentKey;
    smooth = smoothEdges;
    preload = preloadTexture;
    precise = preciseMasks;
    xOrigin = x;
    yOrigin = y;
    bboxMode = int32_t(BoundingBoxMode::Automatic);
    frameImages = newFrameArray(1);
    frameImages[0] = frameOfDib(image, transparentKey, smoothEdges, plain);
    frameImageCount = 1;
    finishFrameImages();
}

bool Sprite::addFrameFromImage(const DibImage& image, bool removeBackground, bool smoothEdges, bool plain) {
    if (pageEntries && !ownsPageEntries) {
        // Frames that are data-file page entries are read back before one is added.
        if (!readBackFrames()) {
            raiseRuntimeError("Cannot add a frame: the sprite's frames could not be read back", false);
            return false;
        }
        // Only the array is deleted, because the entries it points to lie in the data file. The
        // frames read back just above now stand in for them.
        delete[] pageEntries;
        pageEntries = nullptr;
    }
    // The first frame decides the sprite's size; any later one is resized to it below.
    if (frameCount <= 0 || frameImageCount <= 0) {
        width = image.width();
        height = image.height();
    }
    const int32_t count = frameImageCount + 1;
    PixelImage** frames = newFrameArray(count);
    // The image pointers move to the new array, so only the old array is deleted afterwards, not
    // the images.
    std::copy(frameImages, frameImages + frameImageCount, frames);
    PixelImage* frame = frameOfDib(image, removeBackground, smoothEdges, plain);
    if (frame) frame->resizeNearest(width, height);
    // A frame that could not be made still takes its slot, as null, and the counts grow by one.
    frames[count - 1] = frame;
    delete[] frameImages;
    frameImages = frames;
    frameImageCount = frameCount = count;
    // The owned entries were made for the previous set of frames, so they are dropped before
    // finishFrameImages builds new ones.
    freeOwnedPageEntries();
    finishFrameImages();
    return true;
}

// Adds resized copies of the other sprite's frames behind this sprite's own. Both sprites must
// have frame images; frames that exist only as data-file entries are refused with an error.
void Sprite::appendFrames(const Sprite& other) {
    if (frameCount <= 0) {
        width = other.width;
        height = other.height;
    }
    if (frameImageCount <= 0 || !frameImages) {
        raiseRuntimeError("Cannot merge into a sprite without frame images of its own", false);
        return;
    }
    if (other.frameImageCount <= 0 || !other.frameImages) {
        raiseRuntimeError("Cannot merge a sprite without frame images of its own", false);
        return;
    }
    // Read before this sprite grows, so merging a sprite with itself copies each frame once.
    const int32_t added = other.frameImageCount;
    // When a sprite is merged with itself, this is its own old array, which is why that array is
    // deleted only after the loop.
    PixelImage* const* source = other.frameImages;
    PixelImage** frames = newFrameArray(frameImageCount + added);
    std::copy(frameImages, frameImages + frameImageCount, frames);
    for (int32_t i = 0; i < added; ++i) {
        if (!source[i]) continue;
        auto* copy = new PixelImage();
        copy->constructCopy(*source[i]);
        copy->resizeNearest(width, height);
        // With 3 own frames and 2 added, the copies land in slots 3 and 4. Null source frames
        // leave null slots, so the numbering still matches.
        frames[frameImageCount + i] = keepValid(copy);
    }
    delete[] frameImages;
    frameImages = frames;
    frameImageCount += added;
    frameCount += added;
    finishFrameImages();
}

void Sprite::setAlphaFromSprite(const Sprite& other) {
    // Besides refusing an empty mask sprite, this keeps the remainder below from dividing by zero.
    if (other.frameCount <= 0) return;
    if (pageEntries && !ownsPageEntries) {
        raiseRuntimeError("Cannot set the alpha of a sprite whose frames lie in the data file", false);
        return;
    }
    if (other.pageEntries && !other.ownsPageEntries) {
        raiseRuntimeError("Cannot take alpha from a sprite whose frames lie in the data file", false);
        return;
    }
    if (other.frameImageCount <= 0) return;
    for (int32_t i = 0; i < frameImageCount; ++i) {
        // The mask frames repeat when there are fewer of them: 5 frames with 2 masks use masks 0,
        // 1, 0, 1, 0.
        const int32_t j = i % other.frameCount;
        if (frameImages[i] && j < other.frameImageCount && other.frameImages[j])
            frameImages[i]->setAlphaFromMask(*other.frameImages[j]);
    }
    // The pixels changed, so textures and entries are made again. Bounds and masks are not
    // recomputed here, unlike in finishFrameImages.
    createFrameTextures();
    createOwnedPageEntries();
}

// Copies a bitmap sprite into this one, which keeps its own name and index. Frame images are
// copied in full, while data-file entries are shared; a source of another kind changes nothing.
void Sprite::assign(const Sprite& other) {
    // A sprite assigned to itself stays as it was (a reset first would lose the source).
    if (&other == this || other.kind != SpriteKind::Bitmap) return;
    resetKeepingSlot(*this);
    width = other.width;
    height = other.height;
    bboxLeft = other.bboxLeft;
    bboxTop = other.bboxTop;
    bboxRight = other.bboxRight;
    bboxBottom = other.bboxBottom;
    transparent = other.transparent;
    smooth = other.smooth;
    preload = other.preload;
    bboxMode = other.bboxMode;
    precise = other.precise;
    xOrigin = other.xOrigin;
    yOrigin = other.yOrigin;
    frameCount = other.frameCount;
    boundingRadius = other.boundingRadius;
    const bool sharesEntries = other.pageEntries && !other.ownsPageEntries;
    if (sharesEntries && frameCount > 0) {
        // The entries lie in the data file; the array holding them is this sprite's own.
        pageEntries = new TexturePageEntry*[size_t(frameCount)];
        std::copy(other.pageEntries, other.pageEntries + frameCount, pageEntries);
    }
    if (other.frameImageCount > 0 && other.frameImages) {
        frameImages = newFrameArray(other.frameImageCount);
        for (int32_t i = 0; i < other.frameImageCount; ++i) {
            if (!other.frameImages[i]) continue;
            auto* copy = new PixelImage();
            copy->constructCopy(*other.frameImages[i]);
            frameImages[i] = keepValid(copy);
        }
        frameImageCount = other.frameImageCount;
    }
    // The copied pixels cost the budget what the other's cost; the copy gives it back when it goes.
    chargeImageBytes(other.imageCharge);
    imageCharge = other.imageCharge;
    createFrameTextures();
    // Shared entries already fill pageEntries, so owned ones are made only without them. Bounds
    // need no computing, as they were copied above.
    if (!sharesEntries) createOwnedPageEntries();
    makeMasksFromImages();
}

// Rebuilds each frame image from its texture page region. The new frames are gathered in a
// separate array and replace the old ones only when every frame succeeded; on false the sprite's
// images and entries are unchanged. Page entries are left in place either way, so a caller that no
// longer wants them deletes the array itself.
bool Sprite::readBackFrames() {
    if (kind != SpriteKind::Bitmap || !pageEntries || frameCount <= 0) return false;
    PixelImage** frames = newFrameArray(frameCount);
    int32_t made = 0;
    bool ok = true;
    for (int32_t i = 0; i < frameCount && ok; ++i) {
        const TexturePageEntry* entry = pageEntries[i];
        // A null entry gives id -1, which has to fail the next test, because entry is dereferenced
        // after it.
        const int32_t id = entry ? entry->texture() : -1;
        if (!textureExists(id)) {
            ok = false;
            break;
        }
        preloadTexture(id);
        std::unique_ptr<DibImage> part = readTextureRegionAsDib(getDeviceTexture(id), entry->sourceX(),
                                                                entry->sourceY(), entry->sourceWidth(),
                                                                entry->sourceHeight());
        if (!part) {
            ok = false;
            break;
        }
        // The cropped part goes back to its place in a cleared frame of the full size.
        DibImage full;
        full.setDepthCode(7);
        // An entry with an empty bounding size still gives a frame of at least 1 × 1.
        full.setWidth(std::max<int32_t>(entry->boundingWidth(), 1));
        full.setHeight(std::max<int32_t>(entry->boundingHeight(), 1));
        uint8_t* unused = nullptr;
        int rowSize = 0;
        // Locking row 0 only tests that the frame has pixels to write to; the pointer and row size
        // are not used.
        if (!full.lockRows(0, &unused, &rowSize)) {
            ok = false;
            break;
        }
        for (int y = 0; y < part->height(); ++y) {
            // With a target of (10, 4), the part's pixel (3, 2) goes to (13, 6) in the full frame.
            // Rows and columns that would fall outside the frame are skipped.
            const int ty = entry->targetY() + y;
            if (ty < 0 || ty >= full.height()) continue;
            uint8_t* to = nullptr;
            uint8_t* from = nullptr;
            int fullRow = 0, partRow = 0;
            full.lockRows(ty, &to, &fullRow);
            part->lockRows(y, &from, &partRow);
            if (!to || !from) continue;
            for (int x = 0; x < part->width(); ++x) {
                const int tx = entry->targetX() + x;
                // Each pixel is copied as 4 bytes, so both images have to be 32-bit, the depth
                // constructFromDib needs as well.
                if (tx >= 0 && tx < full.width()) std::memcpy(to + tx * 4, from + x * 4, 4);
            }
        }
        auto* frame = new PixelImage();
        frame->constructFromDib(full, false, false);
        frames[i] = keepValid(frame);
        // Counts the slots filled so far, null ones included, so a failure in a later frame knows
        // which to delete.
        made = i + 1;
    }
    if (!ok) {
        for (int32_t i = 0; i < made; ++i) delete frames[i];
        delete[] frames;
        return false;
    }
    for (int32_t i = 0; i < frameImageCount; ++i) delete frameImages[i];
    delete[] frameImages;
    frameImages = frames;
    frameImageCount = made;
    return true;
}

// Derives everything that depends on the frame images, and is run once they are complete. Code
// that needs only part of this, such as assign or setAlphaFromSprite, calls the single steps
// instead.
void Sprite::finishFrameImages() {
    createFrameTextures();
    createOwnedPageEntries();
    computeBounds();
    makeMasksFromImages();
}

// ---- the table operations ----

namespace {

SpriteLoadRequest fileRequest(const char* path, int32_t frames, bool precise, bool removeBackground, bool smooth,
                              bool preload, int32_t xOrigin, int32_t yOrigin) {
    SpriteLoadRequest request;
    request.path = path;
    request.frames = frames;
    request.precise = precise;
    request.removeBackground = removeBackground;
    request.smooth = smooth;
    request.preload = preload;
    request.xOrigin = xOrigin;
    request.yOrigin = yOrigin;
    // Without background removal the image's own alpha is kept. For a strip this also means that
    // smooth changes no pixels and is only stored as the sprite's flag.
    request.plain = !removeBackground;
    return request;
}

bool isWebAddressPath(const char* path) {
    return std::strncmp(path, "http://", 7) == 0 || std::strncmp(path, "https://", 8) == 0;
}

void startDownload(const char* url, int32_t index, const SpriteLoadRequest& request) {
    // Without a start hook the request ends with a logged line, and the slot stays as it is.
    if (!spriteDownloadHooks.start) {
        debugOutputStream.print("Sprite %s cannot be downloaded: there is no network\n", url);
        return;
    }
    // The record carries the slot and the settings, since the request does not outlive the call
    // that starts the download. The plain setting is not recorded; fileRequest derives it from
    // removeBackground.
    SpriteLoadRecord record;
    record.spriteIndex = index;
    record.frameCount = request.frames;
    record.xOrigin = request.xOrigin;
    record.yOrigin = request.yOrigin;
    record.flags = (request.precise ? kSpriteLoadPrecise : 0) | (request.removeBackground ? kSpriteLoadRemoveBack : 0) |
                   (request.smooth ? kSpriteLoadSmooth : 0) | (request.preload ? kSpriteLoadPreload : 0);
    spriteDownloadHooks.start(url, record);
}

}  // namespace

int32_t addSpriteFromFile(const char* path, int32_t frames, bool precise, bool removeBackground, bool smooth,
                          bool preload, int32_t xOrigin, int32_t yOrigin) {
    if (!path) return -1;
    // The slot is made before the load, so each failure below has to drop it again. dropLastSprite
    // removes the last slot, which is right only while nothing else adds a sprite in between.
    const int32_t index = addEmptySprite();
    const SpriteLoadRequest request =
        fileRequest(path, frames, precise, removeBackground, smooth, preload, xOrigin, yOrigin);
    if (isWebAddressPath(path)) {
        startDownload(path, index, request);
        // The index is returned at once, while the sprite is still empty.
        return index;
    }
    if (!saveFileExists(path) && !bundleFileExists(path)) {
        dropLastSprite();
        return -1;
    }
    Sprite* sprite = getSprite(index);
    const bool loaded = isVectorFilePath(path) ? sprite->loadVectorFromFile(path, xOrigin, yOrigin)
                                               : sprite->loadFromFile(request);
    if (!loaded) {
        dropLastSprite();
        return -1;
    }
    return index;
}

bool replaceSpriteFromFile(int32_t n, const char* path, int32_t frames, bool precise, bool removeBackground,
                           bool smooth, bool preload, int32_t xOrigin, int32_t yOrigin) {
    if (n < 0 || n >= spriteCount() || !path) return false;
    Sprite* sprite = spriteForSlot(n);
    const SpriteLoadRequest request =
        fileRequest(path, frames, precise, removeBackground, smooth, preload, xOrigin, yOrigin);
    if (isWebAddressPath(path)) {
        startDownload(path, n, request);
        return false;
    }
    if (!saveFileExists(path) && !bundleFileExists(path)) return false;
    const bool ok = sprite->loadFromFile(request);
    spriteForSlot(n);
    return ok;
}

// Makes a sprite from pixels the caller keeps; they are only read. With plain set, their alpha is
// kept and no background is removed.
int32_t addSpriteFromPixels(const uint32_t* pixels, int32_t width, int32_t height, int32_t frames, bool precise,
                            bool smooth, int32_t xOrigin, int32_t yOrigin) {
    const int32_t index = addEmptySprite();
    SpriteLoadRequest request;
    request.frames = frames;
    request.precise = precise;
    request.smooth = smooth;
    request.xOrigin = xOrigin;
    request.yOrigin = yOrigin;
    request.removeBackground = false;
    request.plain = true;
    getSprite(index)->setFromPixels(pixels, width, height, request);
    spriteForSlot(index);
    return index;
}

int32_t duplicateSprite(int32_t n) {
    const Sprite* source = getSprite(n);
    if (!source) return -1;
    // The source pointer was fetched before the table grows and is used after it, so adding a slot
    // must not move existing sprites.
    const int32_t index = addEmptySprite();
    Sprite* copy = getSprite(index);
    copy->assign(*source);
    // Only a copy that shares data-file entries and has no images is read back. If that fails, the
    // copy goes on using the shared entries and its index is still returned.
    if (copy->frameImageCount <= 0 && copy->pageEntries && !copy->ownsPageEntries && copy->readBackFrames()) {
        // As in addFrameFromImage, the array is the sprite's own but the entries are not, so only
        // the array is deleted.
        delete[] copy->pageEntries;
        copy->pageEntries = nullptr;
        copy->createFrameTextures();
        copy->createOwnedPageEntries();
    }
    return index;
}

bool assignSprite(int32_t destination, int32_t source) {
    if (destination < 0 || destination >= spriteCount()) return false;
    const Sprite* from = getSprite(source);
    // An empty or missing source ends the call before the destination slot is touched. Assigning a
    // slot to itself passes and leaves the sprite as it was.
    if (!from) return false;
    Sprite* to = spriteForSlot(destination);
    to->assign(*from);
    spriteForSlot(destination);
    return true;
}
