/*
 * Helpers that get from script arguments and assets to textures and pixel bytes. One turns a
 * texture handle into a table slot and then into the device texture. Another walks a one-row array
 * and hands its real elements to a callback, which can end the walk early. The last unpacks a
 * background's 32-bit pixels into separate bytes. They share no state, so a caller can use them in
 * any order.
 */
#include "graphics/builtins/asset_texture_rows.h"

#include "base/debug_output.h"
#include "data/background.h"
#include "graphics/images/pixel_image.h"
#include "graphics/textures/texture_table.h"
#include "vm/argument_readers.h"

// The lookup takes two steps because the texture table is indexed by slot, and a handle has to be
// mapped to its slot first.
DeviceTexture* deviceTextureOfHandle(int32_t handle) { return getDeviceTexture(textureSlotOfHandle(handle)); }

// The callback receives the same result slot that this function fills, so what it writes there
// lasts only if it returns false. After true, the walk goes on and the closing 0 replaces it. For
// example, an array holding 2, a string and 5.7 gives calls for 2 and 5, one log line for position
// 1, and a result of 0.
void forEachListedAsset(Call& c, const char* what, bool (*perIndex)(Value* result, int32_t index)) {
    // Set before anything is checked, so that the early returns below leave -1 without writing it
    // themselves.
    setRealResult(c.result, -1);
    const Value& list = c.args[0];
    // The order matters: the kind is tested before the array pointer is used, and the row count
    // before row 0 is read. An array with no rows or with two stops here.
    if (!list.is(ValueKind::Array) || !list.arr || list.arr->rowCount != 1) {
        debugOutputStream.print("%s needs an array of one row\n", currentBuiltinName());
        return;
    }
    const ArrayRow& row = list.arr->rows[0];
    // An empty row skips the loop, so it still ends with 0 rather than -1.
    for (int32_t i = 0; i < row.count; ++i) {
        const Value& element = row.elements[i];
        if (!element.is(ValueKind::Real)) {
            debugOutputStream.print("%s: element %d is not a %s index\n", currentBuiltinName(), int(i), what);
            continue;
        }
        // The conversion drops the fraction, so 5.7 asks for index 5 and -0.5 for index 0. Whether
        // the index names an asset is left to the callback.
        if (!perIndex(c.result, int32_t(element.real))) return;
    }
    // Skipped elements do not change this: a row with no reals at all also ends with 0.
    setRealResult(c.result, 0);
}

std::vector<uint8_t> backgroundRgba(const Background& background, int32_t& width, int32_t& height) {
    const PixelImage* image = background.image;
    // Returning here leaves width and height untouched, so a caller must test the vector for
    // emptiness before using either.
    if (!image || !image->valid() || !image->pixels()) return {};
    width = image->width();
    height = image->height();
    // Both sides are widened before multiplying, so the product is not limited to the range of a
    // 32-bit int.
    const size_t count = size_t(width) * size_t(height);
    std::vector<uint8_t> bytes(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = image->pixels()[i];  // 0xAARRGGBB
        // Shifting by value gives the same byte order on any processor. The pixel 0x80FF4020
        // becomes FF, 40, 20, 80: alpha moves from the top of the word to the last byte.
        bytes[i * 4 + 0] = uint8_t(p >> 16);
        bytes[i * 4 + 1] = uint8_t(p >> 8);
        bytes[i * 4 + 2] = uint8_t(p);
        bytes[i * 4 + 3] = uint8_t(p >> 24);
    }
    return bytes;
}
