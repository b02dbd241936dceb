/*
 * Maps each visible key's rectangle from GUI units into the letterboxed area of the back buffer
 * and queues it as two triangles. It reads the shared key table and display settings without
 * changing them.
 */
#include "host/virtual_key_drawing.h"

#include "graphics/device/vertex_batch.h"
#include "graphics/scene/room_drawing.h"
#include "host/display_mapping.h"
#include "host/input_state.h"

void drawVirtualKeys() {
    if (!virtualKeys) return;
    int32_t left, top, right, bottom;
    computeLetterbox(left, top, right, bottom);
    const DisplayState& d = displayState;
    // Key rectangles are in GUI units, or back-buffer pixels while no GUI size is set.
    const float referenceWidth =
        static_cast<float>(guiDisplaySettings.width == -1 ? d.backBufferWidth : guiDisplaySettings.width);
    const float referenceHeight =
        static_cast<float>(guiDisplaySettings.height == -1 ? d.backBufferHeight : guiDisplaySettings.height);
    // Both sizes are divisors in the corner calculations below.
    if (referenceWidth == 0 || referenceHeight == 0) return;
    // Takes a bar of equal width off both sides. With a 1920-pixel buffer, left = 240 and a GUI
    // width of 640, edge 320 maps to 0.5 × 1440 + 240 = 960.
    const float spanX = static_cast<float>(d.backBufferWidth - 2 * left);
    const float spanY = static_cast<float>(d.backBufferHeight - 2 * top);
    auto cornerX = [&](int32_t edge) { return static_cast<float>(edge) / referenceWidth * spanX + left; };
    auto cornerY = [&](int32_t edge) { return static_cast<float>(edge) / referenceHeight * spanY + top; };

    for (int32_t i = 0; i < virtualKeySlotCount; ++i) {
        const VirtualKey& key = virtualKeys[i];
        if (!(key.flags & kVirtualKeyVisible)) continue;
        auto* v = static_cast<TexturedVertex*>(
            allocBatchVertices(PrimitiveKind::TriangleList, nullptr, sizeof(TexturedVertex), 6));
        // When the batch gives no room, the remaining keys are left out too.
        if (!v) return;
        const float l = cornerX(key.left), r = cornerX(key.right), t = cornerY(key.top), b = cornerY(key.bottom);
        // The two triangles share the diagonal from top left to bottom right.
        const float xs[6] = {l, r, r, r, l, l}, ys[6] = {t, t, b, b, b, t};
        for (int k = 0; k < 6; ++k) v[k] = TexturedVertex{xs[k], ys[k], kVirtualKeyDepth, 0xFFFFFFFFu, 0.0f, 0.0f};
    }
}
