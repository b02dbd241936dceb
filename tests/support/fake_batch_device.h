#pragma once
// The recording fake device with the vertex batch in ordinary memory, for
// tests that read the textured quads drawing code queues: open() in SetUp,
// slots added for the textures the drawn assets name, take() for the vertices
// waiting in the batch (the batch is then drawn), close() in TearDown.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "data/game_data.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/device/vertex_layouts.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/texture_table.h"
#include "platform/fake_render.h"

class FakeBatchDevice {
public:
    // The device, the batch and the render states start afresh; the visible
    // (and cull) rectangle is the whole width x height.
    // A fresh fake device of that size with its frame begun and its log taken;
    // tests that keep their own textures start with this alone.
    static void start(int32_t width, int32_t height) {
        if (renderDevice.device || renderDevice.interface) releaseRenderDevice();
        renderDevice = RenderDevice{};
        graphicsState = GraphicsState{};
        gameData.layerMode = false;
        platform::useFakeRender();
        ASSERT_TRUE(createRenderDevice(nullptr, width, height, 0));
        setBatchBufferMode(int32_t(BatchBufferMode::UserMemory));
        renderStateCache.reset();
        renderStateCache.apply();
        resetVertexBatch();
        beginRenderFrame();
        platform::takeFakeRenderLog();
    }
    void open(int32_t width, int32_t height) {
        start(width, height);
        setDrawAlpha(1.0);
        textureTable.entries.clear();
        setVisibleRectangle(0, 0, width, height);
    }
    void close() {
        flushBatch();
        textureTable.entries.clear();
        textures_.clear();
        setDrawAlpha(1.0);
        endRenderFrame();
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        renderStateCache.reset();
        graphicsState = GraphicsState{};
        platform::useOpenGlRender();
    }
    // A loaded slot holding a width x height image in a texture of that size; its id.
    int32_t addTexture(int16_t width, int16_t height) {
        textures_.push_back(std::make_unique<DeviceTexture>());
        DeviceTexture& texture = *textures_.back();
        texture.setWidth(width);
        texture.setHeight(height);
        auto e = std::make_unique<TextureTableEntry>();
        e->texture = &texture;
        e->imageWidth = width;
        e->imageHeight = height;
        e->texelWidth = 1.0f / float(width);
        e->texelHeight = 1.0f / float(height);
        e->loaded = true;
        textureTable.entries.push_back(std::move(e));
        return textureTable.count() - 1;
    }
    // A slot that exists but holds no loaded texture; its id.
    int32_t addUnloadedSlot() {
        textureTable.entries.push_back(std::make_unique<TextureTableEntry>());
        return textureTable.count() - 1;
    }
    static void setVisibleRectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
        graphicsState.visibleRectangle = IntRect{left, top, right, bottom};
        invalidateCullRectangle();
    }
    // The vertices waiting in the batch, then the batch drawn.
    static std::vector<TexturedVertex> take() {
        std::vector<TexturedVertex> out;
        if (vertexBatch.primitiveKind != PrimitiveKind::None && vertexBatch.start && vertexBatch.stride == 24) {
            const auto* v = reinterpret_cast<const TexturedVertex*>(vertexBatch.start);
            out.assign(v, v + vertexBatch.written);
        }
        flushBatch();
        return out;
    }

private:
    std::vector<std::unique_ptr<DeviceTexture>> textures_;
};

inline bool operator==(const TexturedVertex& a, const TexturedVertex& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.colour == b.colour && a.u == b.u && a.v == b.v;
}

inline void PrintTo(const TexturedVertex& v, std::ostream* out) {
    *out << "(" << v.x << ", " << v.y << ", " << v.z << " colour " << std::hex << v.colour << std::dec << " uv " << v.u
         << ", " << v.v << ")";
}
