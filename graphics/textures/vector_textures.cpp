/*
 * Turns the gradient fills and bitmap items of vector sprites into device textures. Both paths
 * first build 32-bit pixels with alpha in the top byte, then pass them to createTexture, which
 * makes a slot in the texture table and yields the slot id together with the device pointer. A
 * bitmap's format number picks the decoder, which fills the item's pixels, width and height before
 * the upload. Code in data/ reaches these functions through vectorGraphicsHooks, so
 * installVectorGraphicsHooks has to run before such a call.
 */
#include "graphics/textures/vector_textures.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/tracking_allocator.h"
#include "data/memory_stream.h"
#include "data/vector_sprite.h"
#include "graphics/images/image_decoders.h"
#include "graphics/textures/texture_table.h"

namespace {

// Returns the slot id even when no device texture stands behind it; the pointer handed back is
// then null, so callers can still free the slot.
int32_t createTexture(const uint32_t* pixels, int32_t width, int32_t height, DeviceTexture** texture) {
    // The byte size is worked out in size_t, four bytes to a pixel, so a large image does not
    // overflow 32-bit arithmetic.
    const int32_t slot = createTextureFromPixels(width, height, reinterpret_cast<const uint8_t*>(pixels),
                                                 size_t(width) * size_t(height) * 4);
    *texture = textureExists(slot) ? getDeviceTexture(slot) : nullptr;
    return slot;
}

// Pixels from a decoder's tracked block, which is freed.
bool takePixels(uint32_t* decoded, int w, int h, VectorBitmapItem& item) {
    if (!decoded) return false;
    // The pixels are copied before the block is freed, so the item owns its own data; a null block
    // leaves the item untouched.
    item.pixels.assign(decoded, decoded + size_t(w) * size_t(h));
    item.width = w;
    item.height = h;
    TrackingAllocator::free(decoded);
    return true;
}

bool decodeJpegInto(const uint8_t* data, size_t length, VectorBitmapItem& item) {
    int w = 0, h = 0;
    uint32_t* decoded = decodeJpeg(data, length, &w, &h);
    return takePixels(decoded, w, h, item);
}

// The shared tables in front of the image: the tables' end marker and the
// image's start marker are dropped so that the two make one JPEG stream.
bool decodeJpegWithTables(const uint8_t* tables, uint32_t tablesLength, const uint8_t* data, uint32_t length,
                          VectorBitmapItem& item) {
    // Tables of 10 bytes ending in FF D9 give their first 8, and an image starting FF D8 is joined
    // from its third byte. An end marker left in the middle would close the stream before the
    // image data.
    uint32_t keep = tablesLength;
    if (keep >= 2 && tables[keep - 2] == 0xFF && tables[keep - 1] == 0xD9) keep -= 2;
    uint32_t from = length >= 2 && data[0] == 0xFF && data[1] == 0xD8 ? 2 : 0;
    std::vector<uint8_t> joined(tables, tables + keep);
    joined.insert(joined.end(), data + from, data + length);
    return decodeJpegInto(joined.data(), joined.size(), item);
}

// Replaces the alpha of the pixels, in order, by a zlib stream of alpha bytes.
void applyAlphaStream(const uint8_t* data, uint32_t length, VectorBitmapItem& item) {
    // The extra four bytes hold the length written ahead of the data; the position then goes back
    // to 0 so that reading starts at that length.
    MemoryStream stream(int64_t(length) + 4);
    stream.writeInt32(int32_t(length));
    stream.writeBytes(data, length);
    stream.setPosition(0);
    MemoryStream* alpha = stream.readCompressedSubStream();
    if (!alpha) return;
    // The shorter of the two bounds the loop: surplus alpha bytes are ignored, and pixels beyond
    // the stream keep the alpha they had.
    const size_t n = std::min(item.pixels.size(), size_t(alpha->size()));
    for (size_t i = 0; i < n; ++i) item.pixels[i] = (item.pixels[i] & 0xFFFFFF) | uint32_t(alpha->data()[i]) << 24;
    MemoryStream::destroy(alpha);
}

// Bytes 10 20 30 FF in memory become 0xFF102030.
uint32_t rgbaToArgb(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

bool decodeRaw(int32_t format, int32_t w, int32_t h, const uint8_t* part1, uint32_t length1, const uint8_t* part3,
               uint32_t length3, VectorBitmapItem& item) {
    // Signs are checked before the casts below, which would turn a negative size into a huge
    // unsigned one.
    if (w <= 0 || h <= 0 || !admitImageSize(w, h, false)) return false;
    const uint64_t count = uint64_t(w) * uint64_t(h);
    if (format == 5 || format == 8) {
        // Palette rows are padded to a multiple of four bytes: a width of 5 takes 8 bytes a row,
        // so 5 x 3 needs 24 bytes in part 1.
        const uint64_t stride = (uint64_t(w) + 3) & ~uint64_t(3);
        if (stride * uint64_t(h) > length1) return false;  // part 1 shorter than its rows
        // Counts whole four-byte entries only; an index at or past this count gives pixel 0, fully
        // transparent, instead of reading beyond part 3.
        const uint32_t paletteSize = length3 / 4;
        item.pixels.resize(count);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t index = part1[uint64_t(y) * stride + uint64_t(x)];
                item.pixels[uint64_t(y) * uint64_t(w) + uint64_t(x)] =
                    index < paletteSize ? rgbaToArgb(part3 + size_t(index) * 4) : 0;
            }
    } else {
        // Dividing the length avoids multiplying the count, which could overflow; a 10 x 10 image
        // needs 400 bytes.
        if (count > length1 / 4) return false;
        item.pixels.resize(count);
        for (uint64_t i = 0; i < count; ++i) item.pixels[i] = rgbaToArgb(part1 + i * 4);
    }
    item.width = w;
    item.height = h;
    return true;
}

}  // namespace

void createGradientTexture(Sprite&, VectorFillStyle& gradient) {
    if (gradient.textureSlot >= 0) freeTexture(gradient.textureSlot);
    // Cleared before the ramp is built, so a gradient that yields no pixels does not go on naming
    // the freed slot.
    gradient.textureSlot = -1;
    gradient.texture = nullptr;
    int32_t w = 0, h = 0;
    std::vector<uint32_t> pixels = gradientPixels(gradient, w, h);
    if (pixels.empty()) return;
    gradient.textureSlot = createTexture(pixels.data(), w, h, &gradient.texture);
}

void decodeVectorBitmap(Sprite&, VectorBitmapItem& item, int32_t format, int32_t width, int32_t height,
                        uint32_t length1, uint32_t length2, uint32_t length3, const uint8_t* part1,
                        const uint8_t* part2, const uint8_t* part3, const uint8_t* tables, uint32_t tablesLength) {
    item.pixels.clear();
    bool ok = false;
    switch (format) {
        case 0:
            ok = tables && tablesLength ? decodeJpegWithTables(tables, tablesLength, part1, length1, item)
                                        : decodeJpegInto(part1, length1, item);
            break;
        case 1: ok = decodeJpegInto(part1, length1, item); break;
        case 2:
            ok = decodeJpegInto(part1, length1, item);
            // Runs after the JPEG step because it only rewrites the alpha of pixels already in the
            // item.
            if (ok) applyAlphaStream(part2, length2, item);
            break;
        case 3: {
            int w = 0, h = 0;
            // These pixels stay the decoder's property, so they are copied and the cache is
            // released, also when decoding gave nothing.
            const uint32_t* decoded = decodePngCached(part1, length1, &w, &h, false);
            if (decoded) {
                item.pixels.assign(decoded, decoded + size_t(w) * size_t(h));
                item.width = w;
                item.height = h;
                ok = true;
            }
            releaseCachedPng();
            break;
        }
        case 4: {
            int w = 0, h = 0;
            // Decoded first: the size is only known once decodeGif has run.
            uint32_t* decoded = decodeGif(part1, length1, &w, &h);
            ok = takePixels(decoded, w, h, item);
            break;
        }
        // Only these formats use the width and height passed in; the others take their size from
        // the decoded image.
        case 5: case 6: case 7: case 8: case 9:
            ok = decodeRaw(format, width, height, part1, length1, part3, length3, item);
            break;
        default: break;
    }
    if (!ok) {
        item.pixels.clear();
        return;
    }
    if (item.textureSlot >= 0) freeTexture(item.textureSlot);
    item.textureSlot = createTexture(item.pixels.data(), item.width, item.height, &item.texture);
}

void installVectorGraphicsHooks() {
    VectorGraphicsHooks& h = vectorGraphicsHooks;
    h.createGradientTexture = createGradientTexture;
    h.decodeVectorBitmap = decodeVectorBitmap;
    h.createTexture = createTexture;
    h.freeTexture = freeTexture;
}
