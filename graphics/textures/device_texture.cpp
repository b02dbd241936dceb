/*
 * Keeps a linked list of texture records and makes, fills, binds and frees the device objects
 * behind them. A record may hold a borrowed file payload, its own pixel copy, or neither; with
 * deferredTextureCreation set, createTextureDeviceObjects builds the device side from whichever it
 * has when the texture is first needed. A render target is drawn through a separate colour
 * surface, which bindTexture has copied into the texture before it is sampled. What a record holds
 * is charged against a memory ceiling and settled again as objects come and go. Records end in
 * destroyDeviceTexture, which flushes pending vertices and clears remaining references first.
 */
#include "graphics/textures/device_texture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "graphics/device/render_device.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/images/image_decoders.h"
#include "platform/render_api.h"

using platform::LockedRect;
using platform::RenderSurface;
using platform::RenderTexture;

bool deferredTextureCreation = false;
bool forceDxt5Textures = false;
// When off, bindTexture still creates and resolves textures but leaves the device's stages alone.
bool textureBindingEnabled = true;
int32_t textureScaleFactor = 1;
int32_t textureSwitchCount = 0;
RenderTargetStack renderTargetStack;
// Borrowed pointers to the record bound in each target slot; forgetTargetRecord must clear them
// before a record is deleted.
DeviceTexture* boundTargetTextures[4] = {};

namespace {

DeviceTexture* listHead = nullptr;
constexpr int32_t kStageCount = 9;
// What bindTexture last set on each stage. No reference is held, so entries are cleared when their
// texture is released.
RenderTexture* stageTextures[kStageCount] = {};
// Serves only to count switches. It is cleared with the texture, since a new one at the same
// address would otherwise pass for the old.
RenderTexture* lastSetTexture = nullptr;

// The decode hooks start out on these empty functions, so they can be called without a null test.
void noPngDecodeStart(DeviceTexture*) {}
void noPngDecoded(DeviceTexture*, int32_t, int, int, size_t, int, uint8_t* const*) {}

// Sides are stored less one so that 8192 fits in 13 bits as 8191. A side below 1 is kept as 1,
// stored as 0.
uint32_t sideBits(int side) {
    if (side < 1) side = 1;
    if (side > DeviceTexture::kMaxSide) side = DeviceTexture::kMaxSide;
    return uint32_t(side - 1);
}

// Built byte by byte, so neither the alignment of the data nor the host's byte order matters.
uint32_t readLe32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

platform::RenderDeviceApi* device() { return renderDevice.device; }

// Ordinary textures live in the managed pool with the plain interface and in
// the default pool with the extended one.
int32_t texturePool() { return renderDevice.plainInUse ? platform::kPoolManaged : platform::kPoolDefault; }

int32_t depthStencilFormat() {
    int32_t f = renderDevice.presentParameters.autoDepthStencilFormat;
    return f == platform::kFormatD16 ? platform::kFormatD16 : platform::kFormatD24S8;
}

// Any code but the 16-bit one counts as four bytes a pixel.
int32_t bytesPerPixel(int32_t code) { return code == kTextureFormatArgb4 ? 2 : 4; }

void logFailure(const char* what, int32_t result) {
    debugOutputStream.print("%s failed: 0x%08x %s\n", what, uint32_t(result), platform::renderResultText(result));
}

void allocatePixelCopy(DeviceTexture* t) {
    // Four bytes a pixel whatever the format, plus 16 spare bytes for the alignment below.
    // textureMemoryBytes repeats this sum, so the two must change together.
    size_t bytes = size_t(t->width()) * size_t(t->height()) * 4 + 16;
    t->pixelBlock = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (!t->pixelBlock) return;
    // Rounds up to a multiple of 16: a block at 0x1008 gives pixels at 0x1010. Only pixelBlock may
    // be passed to free.
    t->pixels = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(t->pixelBlock) + 15) & ~uintptr_t(15));
}

// RAW pixels into the device's layout while copied; the payload is left as it is.
std::vector<uint8_t> convertRawPixels(const uint8_t* data, const RawTextureHeader& h) {
    std::vector<uint8_t> out(h.pixelBytes);
    const uint8_t* in = data + kRawHeaderSize;
    if (h.kind == 0) {
        // Kind 0 swaps the first and third byte of each pixel; green and alpha stay in place.
        for (size_t i = 0; i + 3 < h.pixelBytes; i += 4) {
            out[i] = in[i + 2];
            out[i + 1] = in[i + 1];
            out[i + 2] = in[i];
            out[i + 3] = in[i + 3];
        }
    } else {
        // Nibbles reversed: A R G B from bit 0 becomes the device's B G R A from bit 0.
        for (size_t i = 0; i + 1 < h.pixelBytes; i += 2) {
            uint16_t v = uint16_t(in[i] | in[i + 1] << 8);
            // The four nibbles change places end for end: 0x1234 becomes 0x4321.
            uint16_t r = uint16_t((v & 0xF) << 12 | (v & 0xF0) << 4 | (v & 0xF00) >> 4 | (v & 0xF000) >> 12);
            out[i] = uint8_t(r);
            out[i + 1] = uint8_t(r >> 8);
        }
    }
    return out;
}

// Level 0 of a device texture from consecutive rows of the pixel layout: by a
// lock in the managed pool, else through a system-memory staging texture.
bool writeLevel(RenderTexture* texture, int32_t level, int32_t w, int32_t h, int32_t bpp, const uint8_t* source,
                uint32_t poolFlags) {
    if (!texture || !source || !device()) return false;
    // Each level halves the sides but never below 1: an 8 x 2 texture has a level 2 of 2 x 1. The
    // source rows are packed at this reduced width.
    int32_t lw = std::max(1, w >> level), lh = std::max(1, h >> level);
    auto copyInto = [&](RenderTexture* target) {
        LockedRect locked;
        if (platform::renderFailed(target->lockRect(level, locked, nullptr, platform::kLockNoRead))) return false;
        // The locked pitch may be wider than a row of pixels, so rows are copied one at a time.
        for (int32_t row = 0; row < lh; ++row)
            std::memcpy(locked.bits + size_t(row) * size_t(locked.pitch), source + size_t(row) * size_t(lw) * size_t(bpp),
                        size_t(lw) * size_t(bpp));
        return !platform::renderFailed(target->unlockRect(level));
    };
    // The choice rests on the record's pool flags, so callers set those before writing.
    if (poolFlags & DeviceTexture::kManagedPool) return copyInto(texture);
    RenderTexture* staging = nullptr;
    int32_t result = device()->createTexture(w, h, 1, 0, texture->format(), platform::kPoolSystemMemory, &staging);
    if (platform::renderFailed(result)) {
        logFailure("Creating a staging texture", result);
        return false;
    }
    // The staging texture has a single level, so on this path a level other than 0 fails.
    bool ok = level == 0 && copyInto(staging) && !platform::renderFailed(device()->updateTexture(staging, texture));
    // Released on success and failure alike; the copy into the real texture has been issued by
    // then.
    staging->release();
    return ok;
}

// An image file decoded to 32-bit B, G, R, A pixels; reduce halves a PNG per
// factor of two of textureScaleFactor.
std::vector<uint32_t> decodeImageFile(const uint8_t* data, size_t size, int& width, int& height, bool reduce) {
    // PNG is known by its signature. Other data is tried as JPEG and then as GIF, and if nothing
    // decodes the result is empty with both sides 0.
    std::vector<uint32_t> out;
    width = height = 0;
    if (isPngPayload(data, size)) {
        int w = -1, h = -1;
        uint32_t* pixels = decodePngCached(data, size, &w, &h, reduce);
        if (pixels && w > 0 && h > 0) {
            out.assign(pixels, pixels + size_t(w) * size_t(h));
            width = w;
            height = h;
        }
        // The pixels were copied out above, because the cache they live in is emptied here.
        releaseCachedPng();
        return out;
    }
    int w = 0, h = 0;
    uint32_t* pixels = decodeJpeg(data, size, &w, &h);
    if (!pixels) pixels = decodeGif(data, size, &w, &h);
    if (pixels && w > 0 && h > 0) {
        out.assign(pixels, pixels + size_t(w) * size_t(h));
        width = w;
        height = h;
    }
    if (pixels) TrackingAllocator::free(pixels);
    return out;
}

// Stands in for the image loader of the platform: a texture of the file
// (scaled to width x height when both are given) in the format asked.
RenderTexture* loadImageTexture(const uint8_t* data, size_t size, int32_t width, int32_t height, int32_t levels,
                                int32_t deviceFormat, TextureInfo* info, bool reduce) {
    int w = 0, h = 0;
    std::vector<uint32_t> pixels = decodeImageFile(data, size, w, h, reduce);
    if (pixels.empty() || w > DeviceTexture::kMaxSide || h > DeviceTexture::kMaxSide) return nullptr;
    // The size reported is that of the decoded image, before any scaling to the size asked for.
    if (info) {
        info->width = uint32_t(w);
        info->height = uint32_t(h);
        info->bitsPerPixel = 32;
        info->levelCount = 1;
        info->resourceKind = 3;
    }
    if (width > 0 && height > 0 && (width != w || height != h)) {
        std::vector<uint32_t> scaled(size_t(width) * size_t(height));
        scalePixelsNearest(width, height, scaled.data(), w, h, pixels.data());
        pixels.swap(scaled);
        w = width;
        h = height;
    }
    if (!device()) return nullptr;
    // deviceFormatOf gives -1 for code 0, meaning no particular format; 32-bit is used then.
    if (deviceFormat == -1) deviceFormat = platform::kFormatA8R8G8B8;
    RenderTexture* texture = nullptr;
    // A negative level count becomes 0, which asks the device for a full mip chain. Only level 0
    // is filled below.
    int32_t result = device()->createTexture(w, h, levels < 0 ? 0 : levels, 0, deviceFormat, texturePool(), &texture);
    if (platform::renderFailed(result)) {
        logFailure("Creating a texture from an image", result);
        return nullptr;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(pixels.data());
    // A texture that could not be filled is released, so the caller gets either a filled one or
    // null.
    if (platform::renderFailed(texture->writePixels(0, 0, w, h, bytes, w * 4))) {
        texture->release();
        return nullptr;
    }
    return texture;
}

// The memory a record holds: its device texture with every level, a target's
// own colour and depth surfaces, and its pixel copy.
size_t textureMemoryBytes(const DeviceTexture* t) {
    const size_t w = size_t(t->width()), h = size_t(t->height()), bpp = size_t(bytesPerPixel(t->formatCode));
    // The pixel copy stays charged even while the record has no device texture.
    size_t bytes = t->pixelBlock ? w * h * 4 + 16 : 0;
    if (t->texture()) {
        for (int32_t level = 0; level < std::max(1, t->texture()->levelCount()); ++level)
            bytes += std::max<size_t>(1, w >> level) * std::max<size_t>(1, h >> level) * bpp;
    }
    // A depth surface marks a render target. One of 256 x 128 without a pixel copy counts 131072
    // bytes for its texture and 262144 here, 393216 in all.
    if (t->depthSurface) bytes += w * h * 8;  // a target's colour surface and its depth-stencil surface
    return bytes;
}

// Brings the record's charge against the memory ceiling to what it holds now.
// Passing the ceiling ends the game (the allocator's report); the charge then stays as it was.
void settleTextureMemory(DeviceTexture* t) {
    // Only the difference is moved, so repeated calls change nothing: a record charged 1000 that
    // now holds 1600 is charged 600 more.
    const size_t now = textureMemoryBytes(t);
    if (now > t->chargedBytes) {
        if (!chargeMemory(now - t->chargedBytes)) return;
    } else {
        refundMemory(t->chargedBytes - now);
    }
    t->chargedBytes = now;
}

// Called once a record's device objects are made: their memory is charged too.
void takeColourSurface(DeviceTexture* t) {
    // An ordinary texture uses its own level 0 as colour surface. A render target already has a
    // separate one, which must not be replaced.
    if (t->texture() && !t->colourSurface) t->texture()->getSurfaceLevel(0, &t->colourSurface);
    settleTextureMemory(t);
}

// Removes a record from the pushed levels and the bound targets.
void forgetTargetRecord(DeviceTexture* t) {
    // popRenderTargets writes flags into the records saved here, so a deleted one must not stay
    // behind.
    for (auto& level : renderTargetStack.levels)
        for (auto& saved : level.textures)
            if (saved == t) saved = nullptr;
    for (auto& bound : boundTargetTextures)
        if (bound == t) bound = nullptr;
}

void forgetStageTexture(RenderTexture* texture) {
    for (auto& bound : stageTextures)
        if (bound == texture) bound = nullptr;
    if (lastSetTexture == texture) lastSetTexture = nullptr;
}

// Works on half-made records too, as each object is tested first. The pixel copy and payload are
// kept, so the texture can be built again later.
void releaseDeviceObjects(DeviceTexture* t) {
    if (t->colourSurface) t->colourSurface->release();
    if (t->depthSurface) t->depthSurface->release();
    if (t->texture()) {
        // The stage notes are cleared while the pointer still names this texture.
        forgetStageTexture(t->texture());
        t->texture()->release();
    }
    t->colourSurface = t->depthSurface = nullptr;
    t->deviceTexture = nullptr;
    // Settled after the pointers are cleared, so that the freed memory is seen as gone and
    // refunded.
    settleTextureMemory(t);
}

}  // namespace

PngDecodeStartHook pngDecodeStartHook = noPngDecodeStart;
PngDecodedHook pngDecodedHook = noPngDecoded;

// packedSize holds width less one in bits 0 to 12, height less one in bits 13 to 25 and levels
// less one in bits 26 to 31. A 256 x 128 texture with one level is 255 | 127 << 13.
void DeviceTexture::setWidth(int width) { packedSize = (packedSize & ~0x1FFFu) | sideBits(width); }

void DeviceTexture::setHeight(int height) {
    packedSize = (packedSize & ~(0x1FFFu << 13)) | (sideBits(height) << 13);
}

void DeviceTexture::setLevelCount(int levels) {
    // Six bits are left for the count, so 64 levels, stored as 63, is the most.
    levels = std::clamp(levels, 1, 64);
    packedSize = (packedSize & 0x3FFFFFFu) | uint32_t(levels - 1) << 26;
}

// The new record goes to the head of the list and has no device objects, pixels or charge of its
// own making yet.
DeviceTexture* DeviceTexture::construct(int width, int height, int levels) {
    auto* t = new DeviceTexture;
    t->setWidth(width);
    t->setHeight(height);
    t->setLevelCount(levels);
    t->next = listHead;
    listHead = t;
    return t;
}

// The record takes over the caller's reference to the texture, which may be null. The charge is
// not settled here; the caller does that through takeColourSurface.
DeviceTexture* DeviceTexture::constructWrapping(RenderTexture* texture, int width, int height, int levels,
                                                int32_t formatCode) {
    DeviceTexture* t = construct(width, height, levels);
    t->deviceTexture = texture;
    t->formatCode = formatCode;
    return t;
}

// Removes only the record. Device objects and the pixel block must have been freed before, and
// whatever is still charged, such as the pixel copy, is refunded here.
void DeviceTexture::destroy(DeviceTexture* texture) {
    refundMemory(texture->chargedBytes);
    unlinkDeviceTexture(texture);
    delete texture;
}

uint32_t DeviceTexture::setPriority(DeviceTexture* texture, uint32_t priority) {
    return texture && texture->texture() ? texture->texture()->setPriority(priority) : 0;
}

DeviceTexture* firstDeviceTexture() { return listHead; }

void unlinkDeviceTexture(DeviceTexture* texture) {
    // Walks the links rather than the records, so removing the head needs no case of its own. A
    // record that is not in the list leaves the list unchanged.
    for (DeviceTexture** link = &listHead; *link; link = &(*link)->next) {
        if (*link == texture) {
            *link = texture->next;
            break;
        }
    }
    texture->next = nullptr;
}

bool isRawTexturePayload(const uint8_t* data, size_t size) {
    return data && size >= 4 && readLe32(data) == kRawTextureMagic;
}

// Only the first four bytes of the signature are compared; the rest is left to the decoder.
bool isPngPayload(const uint8_t* data, size_t size) {
    return data && size >= 4 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G';
}

// Returns null when the payload is good, else the reason. Callers must not use the header's sizes
// after a refusal.
const char* checkRawTexturePayload(const uint8_t* data, size_t size, RawTextureHeader& header) {
    header = RawTextureHeader{};
    if (!data || size < kRawHeaderSize) return "the RAW texture header is cut short";
    if (readLe32(data) != kRawTextureMagic) return "the payload is not a RAW texture";
    header.width = readLe32(data + 4);
    header.height = readLe32(data + 8);
    header.kind = readLe32(data + 12);
    if (header.width < 1 || header.height < 1 || header.width > uint32_t(DeviceTexture::kMaxSide) ||
        header.height > uint32_t(DeviceTexture::kMaxSide))
        return "a RAW texture side is 0 or above 8192";
    if (header.kind > 1) return "the RAW texture kind is not 0 or 1";
    // The sides are limited by now, so the product cannot overflow. A 64 x 32 image of kind 1
    // needs 4096 bytes.
    header.pixelBytes = size_t(header.width) * size_t(header.height) * (header.kind == 0 ? 4 : 2);
    // The header size is subtracted from size, already known to be at least that large, so the
    // difference cannot wrap. Extra bytes after the pixels are accepted.
    if (header.pixelBytes > size - kRawHeaderSize) return "the RAW texture's pixels run past its bytes";
    return nullptr;
}

int32_t deviceFormatOf(int32_t code) {
    switch (code) {
        case 0: return -1;
        case 1: return platform::kFormatDxt1;
        case 2: return platform::kFormatDxt2;
        case 3: return platform::kFormatDxt3;
        case 4: return platform::kFormatDxt4;
        case 5: return platform::kFormatDxt5;
        case 6: return platform::kFormatA8R8G8B8;
        case 7: return platform::kFormatD32;
        case 8: return platform::kFormatD24S8;
        case 9: return platform::kFormatR16F;
        case 10: return platform::kFormatR32F;
        case 11: return platform::kFormatA4R4G4B4;
        // Codes outside the table are passed on as device formats.
        default: return code;
    }
}

int32_t getMaxTextureSize() {
    int32_t w = renderDevice.caps.maxTextureWidth, h = renderDevice.caps.maxTextureHeight;
    // Without usable caps the record's own limit stands in.
    if (w <= 0 || h <= 0) return DeviceTexture::kMaxSide;
    return std::min(w, h);
}

// Gives the next power of two, or the device limit where that would be passed. With a limit of
// 4096, 300 becomes 512; with a limit of 3000, 2500 becomes 3000. Zero and negative sizes give 1.
int32_t roundUpTextureSize(int32_t n) {
    int32_t limit = getMaxTextureSize();
    int32_t size = 1;
    while (size < n) {
        if (size > limit / 2) return limit;  // doubling would pass the limit
        size *= 2;
    }
    return std::min(size, limit);
}

void setTexturePoolFlags(DeviceTexture* texture, int32_t pool) {
    // The two flags exclude each other, and a pool that is neither leaves both clear. Other flags
    // are kept.
    texture->flags &= ~(DeviceTexture::kDefaultPool | DeviceTexture::kManagedPool);
    if (pool == platform::kPoolDefault) texture->flags |= DeviceTexture::kDefaultPool;
    if (pool == platform::kPoolManaged) texture->flags |= DeviceTexture::kManagedPool;
}

DeviceTexture* createDeviceTexture(int32_t width, int32_t height, uint32_t usage, int32_t code) {
    bool target = (usage & 2) != 0;
    // Render targets and deferred textures keep the size asked for.
    if (!target && !deferredTextureCreation) {
        width = roundUpTextureSize(width);
        height = roundUpTextureSize(height);
    }
    // Clamped as the record itself clamps, so the device texture and the record agree on the size.
    width = std::clamp(width, 1, DeviceTexture::kMaxSide);
    height = std::clamp(height, 1, DeviceTexture::kMaxSide);
    int32_t format = deviceFormatOf(code);
    int32_t pool = target ? platform::kPoolDefault : texturePool();
    DeviceTexture* t = DeviceTexture::construct(width, height, 1);
    t->formatCode = code;
    // A deferred target gets no pixel copy. Having neither pixels nor payload is how
    // createTextureDeviceObjects later knows it for a target.
    if (!(target && deferredTextureCreation)) allocatePixelCopy(t);
    if (!deferredTextureCreation) {
        RenderTexture* made = nullptr;
        int32_t result = device() ? device()->createTexture(width, height, 1, target ? platform::kUsageRenderTarget : 0,
                                                            format, pool, &made)
                                  : platform::kRenderInvalidCall;
        if (!platform::renderFailed(result)) {
            t->deviceTexture = made;
            if (target) {
                int32_t samples = renderDevice.presentParameters.multiSampleType;
                // The colour and depth surfaces share one sample type, as the device requires of
                // surfaces used together. The texture itself is not multisampled, which is why
                // drawing goes to a separate surface.
                result = device()->createRenderTarget(width, height, format, samples, false, &t->colourSurface);
                if (!platform::renderFailed(result))
                    result = device()->createDepthStencilSurface(width, height, depthStencilFormat(), samples, true,
                                                                 &t->depthSurface);
            }
        }
        // A missing device lands here too. Objects made before the failure are released first,
        // then the pixel block, and last the record with its charge.
        if (platform::renderFailed(result)) {
            logFailure("Creating a texture", result);
            releaseDeviceObjects(t);
            std::free(t->pixelBlock);
            DeviceTexture::destroy(t);
            return nullptr;
        }
        takeColourSurface(t);
    }
    setTexturePoolFlags(t, pool);
    settleTextureMemory(t);
    return t;
}

DeviceTexture* createTextureFromPayload(const uint8_t* data, uint32_t size, TextureInfo* info, int32_t hint) {
    TextureInfo scratch;
    if (!info) info = &scratch;
    *info = TextureInfo{};
    // The info has been reset by now, so a refused payload leaves no old values in it.
    if (!data || size == 0) return nullptr;
    if (isRawTexturePayload(data, size)) {
        RawTextureHeader h;
        if (const char* error = checkRawTexturePayload(data, size, h)) {
            debugOutputStream.print("Texture payload refused: %s\n", error);
            return nullptr;
        }
        int32_t code = h.kind == 0 ? kTextureFormatArgb : kTextureFormatArgb4;
        info->width = h.width;
        info->height = h.height;
        info->levelCount = 0;
        info->resourceKind = -1;
        info->bitsPerPixel = h.kind == 0 ? 32 : 16;
        info->formatCode = info->fileFormat = code;
        if (deferredTextureCreation) {
            DeviceTexture* t = DeviceTexture::construct(int(h.width), int(h.height), 1);
            // The payload is borrowed, not copied: the bytes must stay in place for as long as the
            // record may be built from them.
            t->payload = data;
            t->payloadSize = size;
            t->formatCode = code;
            setTexturePoolFlags(t, texturePool());
            return t;
        }
        DeviceTexture* t = createDeviceTexture(int32_t(h.width), int32_t(h.height), 0, code);
        if (t) {
            std::vector<uint8_t> pixels = convertRawPixels(data, h);
            // Uploaded with the image's own size, as the texture may have been rounded up. A 300 x
            // 200 image then fills the top left corner of a 512 x 256 texture.
            uploadTexturePixels(t, 0, int32_t(h.width), int32_t(h.height), pixels.data());
        }
        return t;
    }
    if (deferredTextureCreation && isPngPayload(data, size)) {
        // Starts as 1 x 1 and keeps that size if the header cannot be read; the record is returned
        // either way.
        DeviceTexture* t = DeviceTexture::construct(1, 1, 1);
        t->payload = data;
        t->payloadSize = size;
        // The size is read already divided by the scale factor, and not divided again on creation.
        int w = -1, h = -1;
        if (readPngSizeScaled(data, size, &w, &h, true) && w > 0 && h > 0) {
            t->setWidth(w);
            t->setHeight(h);
            t->formatCode = kTextureFormatArgb;
        } else {
            debugOutputStream.print("The size of a PNG texture could not be read\n");
        }
        // Taken from the record, so the caller sees the size after clamping.
        info->width = uint32_t(t->width());
        info->height = uint32_t(t->height());
        info->levelCount = 0;
        info->fileFormat = t->formatCode;
        info->bitsPerPixel = t->formatCode == kTextureFormatArgb ? 32 : 16;
        setTexturePoolFlags(t, texturePool());
        return t;
    }
    if (deferredTextureCreation) {
        int w = 0, h = 0;
        // Decoded here only to learn the size and to refuse bad data. The pixels are dropped and
        // decoded again when the device texture is made.
        if (decodeImageFile(data, size, w, h, false).empty()) return nullptr;
        info->width = uint32_t(w);
        info->height = uint32_t(h);
        info->bitsPerPixel = 32;
        info->levelCount = 1;
        info->formatCode = info->fileFormat = hint;
        DeviceTexture* t = DeviceTexture::construct(w, h, 1);
        t->payload = data;
        t->payloadSize = size;
        t->formatCode = hint;
        setTexturePoolFlags(t, texturePool());
        return t;
    }
    int32_t format = forceDxt5Textures ? platform::kFormatDxt5 : deviceFormatOf(hint);
    // Level 0 only: no draw samples with mip filtering, so a chain would be memory never read.
    RenderTexture* texture = loadImageTexture(data, size, 0, 0, 1, format, info, false);
    info->formatCode = info->fileFormat = hint;
    int levels = texture ? texture->levelCount() : 1;
    // A failed load leaves the info's sides at 0, raised to 1 here. The caller then gets a 1 x 1
    // record with no device texture.
    DeviceTexture* t = DeviceTexture::constructWrapping(texture, int(std::max(info->width, 1u)),
                                                        int(std::max(info->height, 1u)), levels, hint);
    if (texture) {
        takeColourSurface(t);
        setTexturePoolFlags(t, texturePool());
    }
    return t;
}

DeviceTexture* createTextureFromRgba(const uint8_t* pixels, int32_t width, int32_t height, TextureInfo* info) {
    // Rounded here as well so that info reports the texture's size. Rounding again in
    // createDeviceTexture changes nothing.
    int32_t w = deferredTextureCreation ? width : roundUpTextureSize(width);
    int32_t h = deferredTextureCreation ? height : roundUpTextureSize(height);
    if (info) {
        *info = TextureInfo{};
        info->width = uint32_t(w);
        info->height = uint32_t(h);
        info->bitsPerPixel = 32;
        info->formatCode = info->fileFormat = kTextureFormatArgb;
        info->resourceKind = -1;
    }
    DeviceTexture* t = createDeviceTexture(w, h, 0, kTextureFormatArgb);
    // The original size is passed, since it gives the row length of the source. A 100 x 60 image
    // lands in the corner of a 128 x 64 texture.
    if (t) uploadTexturePixels(t, 0, width, height, pixels);
    return t;
}

// Puts the source into the record's pixel copy, then sends the copy to the device. Without a pixel
// copy nothing can be sent and the result is false.
bool uploadTexturePixels(DeviceTexture* t, int32_t level, int32_t width, int32_t height, const uint8_t* source) {
    if (!t || !source || width < 1 || height < 1) return false;
    int32_t w = t->width(), h = t->height(), bpp = bytesPerPixel(t->formatCode);
    if (t->pixels) {
        // What lies beyond the texture is cut off, and what the source does not cover keeps its
        // former pixels. With 100 x 60 going into 128 x 64 at four bytes a pixel, 400 bytes are
        // copied per row, source rows being 400 bytes apart and target rows 512.
        int32_t rows = std::min(height, h), columns = std::min(width, w);
        for (int32_t row = 0; row < rows; ++row)
            std::memcpy(t->pixels + size_t(row) * size_t(w) * size_t(bpp),
                        source + size_t(row) * size_t(width) * size_t(bpp), size_t(columns) * size_t(bpp));
    }
    if (deferredTextureCreation && !t->texture()) createTextureDeviceObjects(t);
    if (!t->texture() || !t->pixels) return false;
    // Sent from the copy at the full texture size, so the device also gets the parts this source
    // left alone.
    return writeLevel(t->texture(), level, w, h, bpp, t->pixels, t->flags);
}

// Sends an area of the pixel copy to the device after the caller has changed the copy.
bool updateTextureRegion(DeviceTexture* t, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!t || !t->pixels) return false;
    // With no device texture yet there is nothing to refresh, and that counts as success.
    if (!t->texture()) return true;
    int32_t w = t->width(), h = t->height();
    // Summed in 64 bits so that a large width cannot overflow. On a 64 wide texture, x = -10 with
    // width 50 gives left 0 and right 40.
    int64_t right = std::min<int64_t>(int64_t(x) + width, w), bottom = std::min<int64_t>(int64_t(y) + height, h);
    int32_t left = std::max(x, 0), top = std::max(y, 0);
    if (left >= w || top >= h || int64_t(x) + width < 0 || int64_t(y) + height < 0 || right - left <= 0 ||
        bottom - top <= 0)
        return true;
    // A managed texture can be locked for just the rectangle, and the locked bits then start at
    // its corner. Otherwise the whole level goes through a staging texture.
    if (t->flags & DeviceTexture::kManagedPool) {
        platform::RenderRect rect{left, top, int32_t(right), int32_t(bottom)};
        LockedRect locked;
        if (platform::renderFailed(t->texture()->lockRect(0, locked, &rect, platform::kLockNoRead))) return false;
        for (int32_t row = 0; row < rect.bottom - rect.top; ++row)
            std::memcpy(locked.bits + size_t(row) * size_t(locked.pitch),
                        t->pixels + (size_t(top + row) * size_t(w) + size_t(left)) * 4, size_t(rect.right - left) * 4);
        return !platform::renderFailed(t->texture()->unlockRect(0));
    }
    return writeLevel(t->texture(), 0, w, h, 4, t->pixels, t->flags);
}

// Builds the device side from what the record holds: nothing means a render target, a RAW payload
// or a pixel copy is written directly, and any other payload is decoded as an image file. A record
// that already has a texture is left as it is.
void createTextureDeviceObjects(DeviceTexture* t) {
    if (!t || !device() || t->texture()) return;
    int32_t w = t->width(), h = t->height();
    int32_t format = deviceFormatOf(t->formatCode);
    int32_t bpp = bytesPerPixel(t->formatCode);
    bool raw = isRawTexturePayload(t->payload, t->payloadSize);
    int32_t pool = texturePool();
    if (!t->payload && !t->pixels) {
        RenderTexture* made = nullptr;
        int32_t samples = renderDevice.presentParameters.multiSampleType;
        int32_t result = device()->createTexture(w, h, 1, platform::kUsageRenderTarget, format,
                                                 platform::kPoolDefault, &made);
        if (!platform::renderFailed(result)) {
            t->deviceTexture = made;
            result = device()->createRenderTarget(w, h, format, samples, false, &t->colourSurface);
            if (!platform::renderFailed(result))
                result = device()->createDepthStencilSurface(w, h, depthStencilFormat(), samples, true, &t->depthSurface);
        }
        if (platform::renderFailed(result)) {
            logFailure("Creating a render target", result);
            releaseDeviceObjects(t);
        }
    } else if (raw || !t->payload) {
        std::vector<uint8_t> converted;
        const uint8_t* source = t->pixels;
        if (raw) {
            RawTextureHeader header;
            if (checkRawTexturePayload(t->payload, t->payloadSize, header)) return;
            converted = convertRawPixels(t->payload, header);
            // Points into the converted vector, which therefore has to outlive the write below.
            source = converted.data();
            w = int32_t(header.width);
            h = int32_t(header.height);
        }
        RenderTexture* made = nullptr;
        int32_t result = device()->createTexture(w, h, t->levelCount(), 0, format, pool, &made);
        if (platform::renderFailed(result)) {
            logFailure("Creating a texture", result);
            return;
        }
        t->deviceTexture = made;
        // Must come before writeLevel, which picks between lock and staging by these flags.
        setTexturePoolFlags(t, pool);
        if (!writeLevel(made, 0, w, h, bpp, source, t->flags)) return;
    } else {
        // The recorded size is already the scaled one.
        int32_t fileFormat = forceDxt5Textures ? platform::kFormatDxt5 : format;
        bool png = isPngPayload(t->payload, t->payloadSize);
        // Sides of 0 turn scaling off, so forced DXT5 textures keep the decoded size. Otherwise
        // the image is fitted to the recorded size.
        t->deviceTexture = loadImageTexture(t->payload, t->payloadSize, forceDxt5Textures ? 0 : w,
                                            forceDxt5Textures ? 0 : h, t->levelCount(), fileFormat, nullptr,
                                            png && textureScaleFactor > 1);
        if (t->deviceTexture) setTexturePoolFlags(t, pool);
    }
    takeColourSurface(t);
}

// Works in either creation mode, and costs only a test once the texture exists.
void ensureDeviceTexture(DeviceTexture* t) {
    if (t && !t->texture()) createTextureDeviceObjects(t);
}

void prefetchTexture(DeviceTexture* t) {
    if (deferredTextureCreation) ensureDeviceTexture(t);
}

// Frees the device side alone. The record keeps its pixels and payload, from which
// ensureDeviceTexture can rebuild it.
void releaseTextureSurfaces(DeviceTexture* t) {
    if (t && t->texture()) releaseDeviceObjects(t);
}

void releaseTextureObjects(DeviceTexture* t) {
    // Only in deferred mode does binding a texture build it again, so in the other mode the
    // objects are kept.
    if (!t || !deferredTextureCreation) return;
    if (vertexBatch.texture == t) flushBatch();
    forgetTargetRecord(t);
    releaseDeviceObjects(t);
}

void destroyDeviceTexture(DeviceTexture* t) {
    if (!t) return;
    // Pending vertices are drawn while their texture still exists.
    if (vertexBatch.texture == t) flushBatch();
    // References to the record are cleared after the flush and before anything is freed.
    forgetTargetRecord(t);
    releaseDeviceObjects(t);
    // The payload is only forgotten below, as it is borrowed, while the pixel block belongs to the
    // record.
    std::free(t->pixelBlock);
    t->pixelBlock = t->pixels = nullptr;
    t->payload = nullptr;
    t->payloadSize = 0;
    t->flags = 0;
    DeviceTexture::destroy(t);
}

void bindTexture(int32_t stage, DeviceTexture* t) {
    // Stages 0 to 8 match the kStageCount entries of stageTextures.
    if (stage < 0 || stage > 8 || !device()) return;
    if (!t) {
        if (textureBindingEnabled) {
            device()->setTexture(stage, nullptr);
            stageTextures[stage] = nullptr;
        }
        return;
    }
    if (deferredTextureCreation) ensureDeviceTexture(t);
    // A texture that was a render target still lacks what was drawn to its colour surface, so that
    // is copied in before sampling.
    if (t->flags & DeviceTexture::kTargetWritten) resolveTargetTexture(t);
    if (!textureBindingEnabled) return;
    device()->setTexture(stage, t->texture());
    stageTextures[stage] = t->texture();
    // Compared across all stages: setting one texture on stage 0 and then on stage 1 counts once.
    // Unbinding is not counted.
    if (t->texture() != lastSetTexture) {
        ++textureSwitchCount;
        lastSetTexture = t->texture();
    }
}

void resolveTargetTexture(DeviceTexture* t) {
    if (!t || !t->texture()) return;
    // Cleared even if there is no surface to copy from, so the next bind does not try again.
    t->flags &= ~DeviceTexture::kTargetWritten;
    if (!t->colourSurface || !device()) return;
    RenderSurface* level = nullptr;
    if (platform::renderFailed(t->texture()->getSurfaceLevel(0, &level)) || !level) return;
    // For an ordinary texture the colour surface is level 0 itself, and there is nothing to copy.
    if (level != t->colourSurface) {
        platform::RenderRect all{0, 0, t->width(), t->height()};
        int32_t result = device()->stretchRect(t->colourSurface, &all, level, &all, platform::kStretchLinear);
        if (platform::renderFailed(result)) logFailure("Copying a render target into its texture", result);
    }
    // getSurfaceLevel added a reference, which is given back whether or not a copy was made.
    level->release();
}

bool bindRenderTarget(int32_t slot, DeviceTexture* t) {
    if (!device()) return false;
    // Pending vertices belong to the target bound so far, so they are drawn before it changes.
    flushBatch();
    if (deferredTextureCreation) ensureDeviceTexture(t);
    // A slot must exist both on the device and among the four recorded in boundTargetTextures.
    if (slot < 0 || slot >= renderDevice.renderTargetCount || slot >= 4) return false;
    int32_t result = device()->setRenderTarget(slot, t ? t->colourSurface : nullptr);
    // Slot 0 also decides the depth surface; the other slots leave it alone.
    if (slot == 0) result = device()->setDepthStencilSurface(t ? t->depthSurface : nullptr);
    boundTargetTextures[slot] = t;
    // Marked when bound, not when drawn to, so the next bindTexture copies the surface into the
    // texture.
    if (t) t->flags |= DeviceTexture::kTargetWritten;
    return !platform::renderFailed(result);
}

// Gives back the surface references taken by pushRenderTargets. The texture records are borrowed
// and only forgotten.
void RenderTargetLevel::clear() {
    for (auto& c : colour) {
        if (c) c->release();
        c = nullptr;
    }
    if (depth) depth->release();
    depth = nullptr;
    for (auto& t : textures) t = nullptr;
}

bool pushRenderTargets() {
    RenderTargetStack& s = renderTargetStack;
    // A full stack refuses the push, so a caller must not pop after a false result.
    if (s.depth >= RenderTargetStack::kLevels || !device()) return false;
    RenderTargetLevel& level = s.levels[s.depth];
    for (int32_t slot = 0; slot < std::min(renderDevice.renderTargetCount, 4); ++slot) {
        RenderSurface* surface = nullptr;
        // A slot with nothing bound is saved as null.
        if (platform::renderFailed(device()->getRenderTarget(slot, &surface))) surface = nullptr;
        // The reference from getRenderTarget is kept in the level until popRenderTargets or clear
        // releases it.
        level.colour[slot] = surface;
        level.textures[slot] = boundTargetTextures[slot];
    }
    RenderSurface* depth = nullptr;
    if (platform::renderFailed(device()->getDepthStencilSurface(&depth))) depth = nullptr;
    level.depth = depth;
    ++s.depth;
    return true;
}

bool popRenderTargets() {
    RenderTargetStack& s = renderTargetStack;
    if (!device() || s.depth <= 0) return false;
    // Vertices still waiting were meant for the target being left.
    flushBatch();
    --s.depth;
    RenderTargetLevel& level = s.levels[s.depth];
    for (int32_t slot = 0; slot < std::min(renderDevice.renderTargetCount, 4); ++slot) {
        // Slot 0 always holds something; a failed restore gives up at once.
        if (slot > 0 || level.colour[slot]) {
            if (platform::renderFailed(device()->setRenderTarget(slot, level.colour[slot]))) {
                // The level has already been taken off the stack, so its remaining references are
                // dropped here or they would never be released.
                level.clear();
                return false;
            }
        }
        if (level.colour[slot]) level.colour[slot]->release();
        level.colour[slot] = nullptr;
        DeviceTexture* t = level.textures[slot];
        boundTargetTextures[slot] = t;
        if (t) {
            if (deferredTextureCreation) ensureDeviceTexture(t);
            // Drawing may go on in the restored target, so its texture has to be refreshed before
            // it is next sampled.
            t->flags |= DeviceTexture::kTargetWritten;
        }
        level.textures[slot] = nullptr;
    }
    int32_t result = device()->setDepthStencilSurface(level.depth);
    if (level.depth) level.depth->release();
    level.depth = nullptr;
    return !platform::renderFailed(result);
}

void popAllRenderTargets() {
    // Restores level by level and stops at the first failure, because a failed pop gives no sure
    // ground for the next.
    while (renderTargetStack.depth > 0)
        if (!popRenderTargets()) break;
    // Levels a failed pop left are dropped.
    while (renderTargetStack.depth > 0) renderTargetStack.levels[--renderTargetStack.depth].clear();
}

void endFrameRenderTargets() {
    // A single level is restored as usual. A deeper stack is emptied without setting its targets
    // again, only giving up the references.
    if (renderTargetStack.depth == 1) {
        popRenderTargets();
        return;
    }
    while (renderTargetStack.depth > 0) renderTargetStack.levels[--renderTargetStack.depth].clear();
}

void scalePixelsNearest(int32_t dw, int32_t dh, uint32_t* destination, int32_t sw, int32_t sh, const uint32_t* source) {
    if (dw < 1 || dh < 1 || sw < 1 || sh < 1) return;
    // Steps are 16.16 fixed point, shifted in 64 bits to avoid overflow. From 4 to 8 pixels the
    // step is 0x8000, and the columns read are 0, 0, 1, 1, 2, 2, 3, 3.
    uint32_t stepX = uint32_t((int64_t(sw) << 16) / dw), stepY = uint32_t((int64_t(sh) << 16) / dh);
    uint32_t fy = 0;
    for (int32_t y = 0; y < dh; ++y, fy += stepY) {
        // The index is held to the last row, as the column index is to the last column.
        const uint32_t* row = source + size_t(std::min<uint32_t>(fy >> 16, uint32_t(sh - 1))) * size_t(sw);
        uint32_t fx = 0;
        for (int32_t x = 0; x < dw; ++x, fx += stepX) destination[size_t(y) * size_t(dw) + size_t(x)] = row[std::min<uint32_t>(fx >> 16, uint32_t(sw - 1))];
    }
}

bool createDeviceTextureObject(DeviceTexture* texture, const uint8_t* pixels, int32_t pitch) {
    if (!texture || !device()) return false;
    // The old objects go first, so if creation fails the record is left without a texture.
    releaseDeviceTextureObject(texture);
    RenderTexture* made = nullptr;
    int32_t result = device()->createTexture(texture->width(), texture->height(), 1, 0, platform::kFormatA8R8G8B8,
                                             texturePool(), &made);
    if (platform::renderFailed(result)) {
        logFailure("Creating a texture", result);
        return false;
    }
    // pitch is the distance in bytes between source rows. With null pixels the texture is made but
    // not filled.
    if (pixels) made->writePixels(0, 0, texture->width(), texture->height(), pixels, pitch);
    texture->deviceTexture = made;
    settleTextureMemory(texture);
    return true;
}

void releaseDeviceTextureObject(DeviceTexture* texture) {
    if (!texture || !texture->texture()) return;
    releaseDeviceObjects(texture);
}

void releaseBoundTextures() {
    // Only the notes are cleared: no reference is held here to release, and the device's own
    // stages are not touched.
    for (auto& bound : stageTextures) bound = nullptr;
    lastSetTexture = nullptr;
}
