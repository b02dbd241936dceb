// The vertex batcher against hand-written OpenGL on the same context: frames of
// 10,000 small textured quads (two triangles each), with one texture and with
// the texture changing every 100 quads. The batcher's side asks
// allocBatchVertices for every quad in each storage mode; the GL side writes
// the same vertices into one streaming buffer and draws them with the layer's
// own program, split where the texture changes. Every frame ends with
// glFinish, so both sides pay for the drawing they cause.
//
// Prints SCENE MODE BATCHER_QUADS_PER_S GL_QUADS_PER_S RATIO (best of RUNS
// runs of FRAMES frames after a warm-up), then per mode the general-allocator
// calls made on the main thread by the requests that only append.
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/taking_turns.h"
#include "graphics/device/render_device.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/textures/device_texture.h"
#include "platform/render_api.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {
// Only the main thread's calls are counted, and only while it asks for it.
thread_local bool gCounting = false;
size_t gAllocatorCalls = 0;
}  // namespace

extern "C" void* malloc(size_t size) {
    if (gCounting) ++gAllocatorCalls;
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size) {
    if (gCounting) ++gAllocatorCalls;
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* block, size_t size) {
    if (gCounting) ++gAllocatorCalls;
    return __libc_realloc(block, size);
}
extern "C" void free(void* block) {
    if (gCounting && block) ++gAllocatorCalls;
    __libc_free(block);
}

namespace {

constexpr int kWidth = 256, kHeight = 256;
constexpr int kQuads = 10000;
constexpr int kQuadsPerTexture = 100;

int envInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// The six vertices of quad i: 2 x 2 pixels on a grid of 100 x 100.
inline void writeQuad(TexturedVertex* v, int i) {
    float x = float(i % 100) * 2.5f, y = float(i / 100) * 2.5f;
    uint32_t colour = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    v[0] = TexturedVertex{x, y, 0, colour, 0, 0};
    v[1] = TexturedVertex{x + 2, y, 0, colour, 1, 0};
    v[2] = TexturedVertex{x + 2, y + 2, 0, colour, 1, 1};
    v[3] = TexturedVertex{x + 2, y + 2, 0, colour, 1, 1};
    v[4] = TexturedVertex{x, y + 2, 0, colour, 0, 1};
    v[5] = TexturedVertex{x, y, 0, colour, 0, 0};
}

struct Scene {
    const char* name;
    bool changing;  // the texture changes every 100 quads
};

DeviceTexture textures[2];

const DeviceTexture* textureOf(const Scene& scene, int quad) {
    return scene.changing ? &textures[(quad / kQuadsPerTexture) & 1] : &textures[0];
}

void batcherFrame(const Scene& scene) {
    beginRenderFrame();
    for (int i = 0; i < kQuads; ++i)
        writeQuad(
            static_cast<TexturedVertex*>(allocBatchVertices(PrimitiveKind::TriangleList, textureOf(scene, i), 24, 6)),
            i);
    endRenderFrame();
    glFinish();
}

// The hand-written side: the layer's program and textures, a vertex array and
// a streaming buffer of its own.
struct RawGl {
    GLuint program = 0, array = 0, buffer = 0;
    GLuint names[2] = {};
    GLsizeiptr capacity = 0, position = 0;
    GLint savedArray = 0;

    void init() {
        // Learn the layer's program and texture names from a frame it draws.
        for (int t = 0; t < 2; ++t) {
            beginRenderFrame();
            writeQuad(
                static_cast<TexturedVertex*>(allocBatchVertices(PrimitiveKind::TriangleList, &textures[t], 24, 6)), 0);
            flushBatch();
            glGetIntegerv(GL_CURRENT_PROGRAM, reinterpret_cast<GLint*>(&program));
            glGetIntegerv(GL_TEXTURE_BINDING_2D, reinterpret_cast<GLint*>(&names[t]));
            endRenderFrame();
        }
        const GLsizei stride = sizeof(TexturedVertex);
        capacity = GLsizeiptr(kQuads) * 6 * stride * 4;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &savedArray);
        glGenVertexArrays(1, &array);
        glGenBuffers(1, &buffer);
        glBindVertexArray(array);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, capacity, nullptr, GL_STREAM_DRAW);
        glEnableVertexAttribArray(platform::kAttributePosition);
        glVertexAttribPointer(platform::kAttributePosition, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
        glEnableVertexAttribArray(platform::kAttributeDiffuse);
        glVertexAttribPointer(platform::kAttributeDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                              reinterpret_cast<const void*>(12));
        glEnableVertexAttribArray(platform::kAttributeTexCoord0);
        glVertexAttribPointer(platform::kAttributeTexCoord0, 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(16));
        glBindVertexArray(GLuint(savedArray));
    }

    void frame(const Scene& scene) {
        const GLsizeiptr bytes = GLsizeiptr(kQuads) * 6 * GLsizeiptr(sizeof(TexturedVertex));
        glUseProgram(program);
        glBindVertexArray(array);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT;
        if (position + bytes > capacity) {
            glBufferData(GL_ARRAY_BUFFER, capacity, nullptr, GL_STREAM_DRAW);
            position = 0;
        }
        auto* v = static_cast<TexturedVertex*>(glMapBufferRange(GL_ARRAY_BUFFER, position, bytes, access));
        for (int i = 0; i < kQuads; ++i) writeQuad(v + i * 6, i);
        glUnmapBuffer(GL_ARRAY_BUFFER);
        GLint first = GLint(position / GLsizeiptr(sizeof(TexturedVertex)));
        glActiveTexture(GL_TEXTURE0);
        int run = scene.changing ? kQuadsPerTexture : kQuads;
        for (int i = 0; i < kQuads; i += run) {
            glBindTexture(GL_TEXTURE_2D, names[scene.changing ? (i / kQuadsPerTexture) & 1 : 0]);
            glDrawArrays(GL_TRIANGLES, first + i * 6, run * 6);
        }
        position += bytes;
        glBindVertexArray(GLuint(savedArray));
        glFinish();
    }
};

}  // namespace

int main() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 0);
    const int runs = envInt("RUNS", 5), frames = envInt("FRAMES", 20);
    void* window = platform::createOpenGlWindow("batcher-vs-gl", kWidth, kHeight);
    if (!window || !createRenderDevice(window, kWidth, kHeight, 0)) {
        std::fprintf(stderr, "no OpenGL device on this driver\n");
        return 1;
    }
    Matrix4 projection = identityMatrix4();
    projection.m[0] = 2.0f / kWidth;
    projection.m[5] = -2.0f / kHeight;
    projection.m[12] = -1.0f;
    projection.m[13] = 1.0f;
    std::vector<uint8_t> texels(16 * 16 * 4);
    for (int t = 0; t < 2; ++t) {
        for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i * 37 + t * 101);
        textures[t].setWidth(16);
        textures[t].setHeight(16);
        createDeviceTextureObject(&textures[t], texels.data(), 64);
    }
    beginRenderFrame();
    setTransform(0, identityMatrix4());
    setTransform(2, identityMatrix4());
    setTransform(1, projection);
    endRenderFrame();

    RawGl gl;
    gl.init();
    // Both sides must draw the same picture.
    auto picture = [&](auto draw) {
        beginRenderFrame();
        clearRenderTargets(0, 1, 0, 1);
        endRenderFrame();
        draw();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        beginRenderFrame();
        readBackBufferPixels(0, 0, kWidth, kHeight, pixels.data());
        endRenderFrame();
        return pixels;
    };
    const Scene scenes[] = {{"one-texture", false}, {"texture-every-100", true}};
    struct Mode {
        const char* name;
        BatchBufferMode mode;
    } modes[] = {{"user-memory", BatchBufferMode::UserMemory},
                 {"shared-buffer", BatchBufferMode::SharedBuffer},
                 {"pooled-buffers", BatchBufferMode::PooledBuffers}};

    std::printf("SCENE MODE BATCHER_QUADS_PER_S GL_QUADS_PER_S RATIO\n");
    for (const Scene& scene : scenes)
        for (const Mode& mode : modes) {
            setBatchBufferMode(int32_t(mode.mode));
            if (picture([&] { batcherFrame(scene); }) != picture([&] { gl.frame(scene); })) {
                std::fprintf(stderr, "%s %s: the batcher's picture differs from GL's\n", scene.name, mode.name);
                return 1;
            }
            double batcherRate = 0, glRate = 0;
            bestRatesTakingTurns([&] { batcherFrame(scene); }, [&] { gl.frame(scene); }, 3, runs, frames, kQuads,
                                 batcherRate, glRate);
            std::printf("%s %s %.0f %.0f %.2f\n", scene.name, mode.name, batcherRate, glRate, batcherRate / glRate);
            std::fflush(stdout);
        }

    // The first request of the frame starts the batch (and locks a buffer in
    // the driver); the 9,999 after it only append.
    std::printf("MODE ALLOCATOR_CALLS_WHILE_APPENDING\n");
    for (const Mode& mode : modes) {
        setBatchBufferMode(int32_t(mode.mode));
        batcherFrame(scenes[0]);
        beginRenderFrame();
        writeQuad(static_cast<TexturedVertex*>(allocBatchVertices(PrimitiveKind::TriangleList, &textures[0], 24, 6)),
                  0);
        // A request that finds the batch full draws it first; the driver's
        // calls in that draw are not the append's and are left out.
        size_t calls = 0;
        int flushes = 0;
        for (int i = 1; i < kQuads; ++i) {
            int32_t drawn = vertexBatch.drawCalls;
            gAllocatorCalls = 0;
            gCounting = true;
            void* v = allocBatchVertices(PrimitiveKind::TriangleList, &textures[0], 24, 6);
            gCounting = false;
            if (vertexBatch.drawCalls != drawn) ++flushes;
            else calls += gAllocatorCalls;
            writeQuad(static_cast<TexturedVertex*>(v), i);
        }
        endRenderFrame();
        glFinish();
        std::printf("%s %zu (%d full batches drawn on the way)\n", mode.name, calls, flushes);
    }

    releaseDeviceTextureObject(&textures[0]);
    releaseDeviceTextureObject(&textures[1]);
    releaseRenderDevice();
    platform::destroyOpenGlWindow(window);
    return 0;
}
